// Where occurrences fall on the page's local calendar: the span of one
// occurrence, the days of a range it touches, and how many of a day's
// occurrences a month cell has room for. The month view and the agenda share
// these; both bucket the loaded list once per load, never once per cell.
import { addDays, parseLocal } from './dates.js';

// [start, end) in milliseconds on the local clock. All-day occurrences run
// from the local midnight of their first day to that of their exclusive end
// date (so a DST change inside them moves nothing); a timed one ends no
// earlier than 1 ms after its start, so a zero-length event still
// occupies its instant.
export function instanceSpan(inst) {
  const start = inst.startDate ? parseLocal(inst.startDate).getTime() : Date.parse(inst.start);
  const end = inst.endDate ? parseLocal(inst.endDate).getTime() : Math.max(Date.parse(inst.end), start + 1);
  return [start, end];
}

// All-day first, then by the start instant; equal keys keep the list order.
function byDayOrder(a, b) {
  if (a.inst.allDay !== b.inst.allDay) return a.inst.allDay ? -1 : 1;
  return a.start - b.start;
}

// `count` consecutive local days from `first` (a midnight).
export function daysFrom(first, count) {
  return Array.from({ length: count }, (_, i) => addDays(first, i));
}

// One list per day of `days` (consecutive local midnights), each holding
// {inst, start, end} of the occurrences that touch that day, in day order.
// An occurrence touches a day when it starts before the day's next
// midnight and ends after the day's midnight.
export function bucketByDay(instances, days) {
  const edges = [...days.map((d) => d.getTime()), addDays(days[days.length - 1], 1).getTime()];
  const buckets = days.map(() => []);
  for (const inst of instances) {
    const [start, end] = instanceSpan(inst);
    if (!(start < edges[edges.length - 1] && end > edges[0])) continue;
    // The first day whose next midnight lies after the start.
    let lo = 0;
    let hi = days.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (edges[mid + 1] > start) hi = mid; else lo = mid + 1;
    }
    const item = { inst, start, end };
    for (let i = lo; i < days.length && edges[i] < end; i++) buckets[i].push(item);
  }
  for (const list of buckets) list.sort(byDayOrder);
  return buckets;
}

// bucketByDay of a loaded list, worked out once per list and range: the
// month view is built again on every switch to it, mostly over a list it
// has bucketed before (a loaded list is replaced whole, never changed).
const bucketsOfList = new WeakMap();
export function loadedBuckets(instances, days) {
  const key = `${days[0].getTime()}|${days.length}`;
  let kept = bucketsOfList.get(instances);
  if (kept?.key !== key) {
    kept = { key, buckets: bucketByDay(instances, days) };
    bucketsOfList.set(instances, kept);
  }
  return kept.buckets;
}

// The month grid's days from its first (a local midnight), as the month
// view buckets them.
export const monthDays = (first) => daysFrom(first, 42);

// Items a month cell shows for a measured row height: 30 px go to the day
// number, each item takes 20 px and a 1 px gap; at least one.
export function itemsPerCell(rowHeight) {
  return Math.max(1, Math.floor((rowHeight - 30) / 21));
}

// What a cell shows of a day's list: everything when it fits, else one
// item fewer than there is room for and a "+N more" for the rest.
export function cellContent(list, perCell) {
  if (list.length <= perCell) return { shown: list, more: 0 };
  return { shown: list.slice(0, perCell - 1), more: list.length - perCell + 1 };
}

// The agenda: the days of the range that have occurrences, each with them.
export function agendaDays(instances, first, count) {
  const days = daysFrom(first, count);
  const buckets = bucketByDay(instances, days);
  return days.map((day, i) => ({ day, items: buckets[i] })).filter((d) => d.items.length > 0);
}

// The item classes both views share: an unanswered invitation is drawn
// dashed, a declined or cancelled one struck through (shown, not hidden).
export function itemMarks(inst) {
  return {
    tent: inst.myPartstat === 'needs-action',
    gone: inst.myPartstat === 'declined' || inst.status === 'CANCELLED',
  };
}
