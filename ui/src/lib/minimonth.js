// The mini month's grid: always 6 rows of 7 days (42 days), so the sidebar
// never changes height from one month to the next; the first cell is the
// week start on or before the 1st of the month.
import { addDays, isoWeek, localDate, sameDay, startOfMonth, startOfWeek } from './dates.js';

// The weeks of the grid for the month holding `month`. Each week has its
// ISO week number and its seven days with whether each lies in the shown
// month. A Sunday- or Saturday-based row spans two ISO weeks; its number is
// the one the main heading gives the week view of those days, the ISO week
// of the day that view starts on: the row's Monday while the view shows
// the work week (it always starts on a Monday), else the row's first day.
export function monthWeeks(month, weekStart, workWeek = true) {
  const first = startOfMonth(month);
  const start = startOfWeek(first, weekStart);
  const numberedAt = workWeek ? (1 - weekStart + 7) % 7 : 0;
  return Array.from({ length: 6 }, (_, row) => {
    const days = Array.from({ length: 7 }, (_, col) => {
      const date = addDays(start, row * 7 + col);
      return { date, key: localDate(date), inMonth: date.getMonth() === first.getMonth() };
    });
    return { week: isoWeek(days[numberedAt].date), days };
  });
}

// How many rows of the grid hold a day of the shown month (4 to 6).
export function rowsOfMonth(weeks) {
  return weeks.filter((w) => w.days.some((d) => d.inMonth)).length;
}

// The marks of one day cell. `range` is the main view's [from, to) when it
// marks a selection (week and day views), else null; `dotted` holds the
// local dates (YYYY-MM-DD) on which a loaded instance starts.
export function dayMarks(day, { range, today, dotted }) {
  return {
    other: !day.inMonth,
    sel: range !== null && day.date >= range[0] && day.date < range[1],
    today: sameDay(day.date, today),
    dot: dotted.has(day.key),
  };
}

// The local dates on which the instances start.
export function startDates(instances) {
  return new Set(instances.map((i) => localDate(new Date(i.start))));
}

// startDates of a loaded list, worked out once per list: a loaded list is
// replaced whole, never changed, and the one a switch shows has often come
// ahead of it (and been worked out then).
const datesOfList = new WeakMap();
export function loadedStartDates(instances) {
  let kept = datesOfList.get(instances);
  if (!kept) {
    kept = startDates(instances);
    datesOfList.set(instances, kept);
  }
  return kept;
}
