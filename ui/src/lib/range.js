// The half-open range of local times that a view shows.
import { addDays, addMonths, startOfDay, startOfMonth, startOfWeek } from './dates.js';

// `workWeek` absent counts as true: the week view then shows Monday to
// Friday whatever the week start.
export function viewRange(view, cursor, { workWeek, weekStart = 1 } = {}) {
  const day = startOfDay(cursor);
  switch (view) {
    case 'day': return [day, addDays(day, 1)];
    case 'week': {
      if (workWeek !== false) {
        const monday = startOfWeek(day, 1);
        return [monday, addDays(monday, 5)];
      }
      const first = startOfWeek(day, weekStart);
      return [first, addDays(first, 7)];
    }
    case 'month': {
      const first = startOfWeek(startOfMonth(day), weekStart);
      return [first, addDays(first, 42)];
    }
    case 'agenda': return [day, addDays(day, 30)];
    default: return [day, addDays(day, 1)];
  }
}

export const CALENDAR_VIEWS = ['day', 'week', 'month', 'agenda'];

// The cursor after one step of `view` forwards (1) or back (-1): a day, a
// week, the first of the next month, 30 days.
export function stepCursor(view, cursor, direction) {
  if (view === 'day') return addDays(cursor, direction);
  if (view === 'week') return addDays(cursor, 7 * direction);
  if (view === 'month') return startOfMonth(addMonths(startOfMonth(cursor), direction));
  return addDays(cursor, 30 * direction);
}

// Where the user most likely goes next from a calendar view, most likely
// first: a step forwards, the week and the month of the cursor's day, a
// step back.
export function likelyNext(view, cursor) {
  if (!isCalendarView(view)) return [];
  const others = ['week', 'month'].filter((v) => v !== view).map((v) => [v, cursor]);
  return [[view, stepCursor(view, cursor, 1)], ...others, [view, stepCursor(view, cursor, -1)]];
}

export function isCalendarView(view) {
  return CALENDAR_VIEWS.includes(view);
}

// The view a jump to one event lands in: month and agenda stay, anything
// else shows the event's week.
export function eventJumpView(view) {
  return view === 'month' || view === 'agenda' ? view : 'week';
}

// The view a jump to a day lands in: the current calendar view, else the
// default view when it is one, else the week.
export function dayJumpView(view, defaultView) {
  if (isCalendarView(view)) return view;
  return isCalendarView(defaultView) ? defaultView : 'week';
}
