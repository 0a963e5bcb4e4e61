// The day and week time grid's arithmetic, apart from its markup: hour
// height and scroll position, which occurrences a day column draws and
// where, the columns of overlapping events, the all-day bars, the pointer's
// grid position, and what a drag turns into when it is released.
//
// Positions follow elapsed time since local midnight; the day a moved event
// lands on is found by calendar days (addDays), so a move across a
// daylight-saving change keeps its wall-clock time.
import { addDays, parseLocal, startOfDay } from './dates.js';

export const MINUTE = 60000;
export const MIN_SEGMENT_PX = 22;
export const SHORT_SEGMENT_PX = 38;
export const SNAP_MIN = 15;
export const SCROLL_PEEK_PX = 8;  // of the previous hour kept in sight
export const FIRST_HOUR_HEIGHT = 56;  // until the pane is measured
const DAY_MS = 86400000;
const MIN_HOUR_PX = 44;
const HOURS_IN_PANE = 10.4;

export function hourHeightFor(paneHeight) {
  return Math.max(MIN_HOUR_PX, Math.round(paneHeight / HOURS_IN_PANE));
}

export function scrollTopFor(hour, hourHeight) {
  return Math.max(0, hour * hourHeight - SCROLL_PEEK_PX);
}

export function hourAtScroll(scrollTop, hourHeight) {
  return (scrollTop + SCROLL_PEEK_PX) / hourHeight;
}

// Three hours before now when today is shown and now is well past the
// start of the working day (more than 6 hours); else the working day's
// first hour.
export function initialTopHour(days, now, dayStartHour = 8) {
  const today = startOfDay(now).getTime();
  const hourNow = (now.getHours() * 60 + now.getMinutes()) / 60;
  const shown = days.some((d) => d.getTime() === today);
  return shown && hourNow > dayStartHour + 6 ? hourNow - 3 : dayStartHour;
}

// The timed segments of one day column, laid out in overlap columns.
// `midnight` is the day's local midnight. An occurrence shorter than 15
// minutes is laid out as 15; one of 24 hours or more belongs to the
// all-day row.
export function daySegments(instances, midnight, hourHeight) {
  const m = midnight.getTime();
  const next = m + DAY_MS;
  const segments = [];
  instances.forEach((inst, order) => {
    if (inst.allDay) return;
    const a = Date.parse(inst.start);
    const e = Math.max(Date.parse(inst.end), a + SNAP_MIN * MINUTE);
    if (e <= m || a >= next || e - a >= DAY_MS) return;
    const startMin = (Math.max(a, m) - m) / MINUTE;
    const endMin = (Math.min(e, next) - m) / MINUTE;
    const height = Math.max((endMin - startMin) / 60 * hourHeight, MIN_SEGMENT_PX);
    segments.push({
      inst, order, startMin, endMin, top: startMin / 60 * hourHeight, height,
      col: 0, cols: 1, contStart: a < m, contEnd: e > next,
    });
  });
  return layoutColumns(segments, hourHeight);
}

// Clusters of overlapping segments, each segment in the leftmost column
// free at its start. A short segment claims the minutes its minimum
// height covers, so two brief meetings close together do not overprint.
export function layoutColumns(segments, hourHeight) {
  const sorted = [...segments].sort((x, y) => x.startMin - y.startMin || y.endMin - x.endMin || x.order - y.order);
  const minClaim = MIN_SEGMENT_PX / hourHeight * 60;
  let cluster = [];
  let ends = [];
  let clusterEnd = -1;
  const close = () => {
    for (const s of cluster) s.cols = ends.length;
    cluster = [];
    ends = [];
  };
  for (const s of sorted) {
    const visualEnd = s.startMin + Math.max(s.endMin - s.startMin, minClaim);
    if (s.startMin >= clusterEnd) close();
    let col = ends.findIndex((end) => end <= s.startMin);
    if (col < 0) {
      col = ends.length;
      ends.push(0);
    }
    ends[col] = visualEnd;
    s.col = col;
    cluster.push(s);
    clusterEnd = Math.max(clusterEnd, visualEnd);
  }
  close();
  return sorted;
}

// The hours the grid draws: those in the pane's view and an hour either
// side, in whole hours, so that scrolling redraws only when it crosses an
// hour and a short scroll finds its events already drawn. A crowded week
// holds hundreds of occurrences; drawing all 24 hours of them is most of
// the grid's first paint.
export const DRAW_MARGIN_MIN = 60;

export function drawnBand(scrollTop, paneHeight, hourHeight) {
  const top = scrollTop / hourHeight * 60 - DRAW_MARGIN_MIN;
  const bottom = (scrollTop + paneHeight) / hourHeight * 60 + DRAW_MARGIN_MIN;
  return { from: Math.max(0, Math.floor(top / 60) * 60), to: Math.min(1440, Math.ceil(bottom / 60) * 60) };
}

export const sameBand = (a, b) => a.from === b.from && a.to === b.to;

// Whether a segment's block, at least its minimum height, reaches into the band.
export function inBand(seg, band, hourHeight) {
  return seg.startMin < band.to && seg.startMin + seg.height / hourHeight * 60 > band.from;
}

// A segment's key within its day column.
export const segmentKey = (seg) => `${seg.inst.objectId}|${seg.inst.start}`;

// The segment after (dir 1) or before (dir -1) one of a column, in the
// order the columns list them, across columns; null past either end. Tab
// walks this order whether or not the next block is drawn yet.
export function nextSegment(columns, day, seg, dir) {
  let d = day;
  let i = columns[day]?.indexOf(seg) ?? -1;
  if (i < 0) return null;
  i += dir;
  while (d >= 0 && d < columns.length) {
    if (i >= 0 && i < columns[d].length) return { day: d, seg: columns[d][i] };
    d += dir;
    i = dir > 0 ? 0 : (columns[d]?.length ?? 0) - 1;
  }
  return null;
}

// Calendar days from `first` (a midnight) to the day of `date`, whatever
// the length of the days between.
function dayIndex(date, first) {
  return Math.round((startOfDay(date).getTime() - first.getTime()) / DAY_MS);
}

// The all-day row: all-day occurrences and those of 24 hours or more, as
// bars over day columns [c0, c1), each in the first row free at its c0.
export function allDayBars(instances, first, columnCount) {
  const items = instances
    .map((inst, order) => ({ inst, order, start: Date.parse(inst.start), end: Date.parse(inst.end) }))
    .filter((x) => x.inst.allDay || x.end - x.start >= DAY_MS)
    .sort((x, y) => x.start - y.start || x.order - y.order);
  const rowEnds = [];
  const bars = [];
  for (const { inst, start, end } of items) {
    const from = inst.startDate ? parseLocal(inst.startDate) : new Date(start);
    const to = inst.endDate ? parseLocal(inst.endDate) : new Date(end);
    const c0 = Math.max(0, dayIndex(from, first));
    const toIndex = dayIndex(to, first);
    const c1 = Math.min(columnCount, to.getTime() > startOfDay(to).getTime() ? toIndex + 1 : toIndex);
    if (c1 <= 0 || c0 >= columnCount || c1 <= c0) continue;
    let row = rowEnds.findIndex((rowEnd) => rowEnd <= c0);
    if (row < 0) {
      row = rowEnds.length;
      rowEnds.push(0);
    }
    rowEnds[row] = c1;
    bars.push({ inst, c0, c1, row });
  }
  return { bars, rows: rowEnds.length };
}

// A point inside the grid (relative to its rectangle) as a day column and
// a minute of the day.
export function gridPosition(x, y, width, columnCount, hourHeight) {
  const day = Math.min(columnCount - 1, Math.max(0, Math.floor(x / width * columnCount)));
  const min = Math.min(1440, Math.max(0, y / hourHeight * 60));
  return { day, min };
}

export const snap = (min) => Math.round(min / SNAP_MIN) * SNAP_MIN;

// --- the drag --------------------------------------------------------------
// One drag at a time: {kind, day, startMin, curMin, curDay, pointerMin,
// moved} and, for moving and resizing, the segment pressed (seg) and
// grabOffset. pointerMin is where the pointer really was last: a press in
// empty space sets curMin half an hour past its slot for the preview, and
// measuring movement from there would take a plain click for a drag.

export function pressEmpty(day, min) {
  const startMin = Math.floor(min / 30) * 30;
  return { kind: 'create', day, startMin, curMin: startMin + 30, curDay: day, pointerMin: min, moved: false };
}

export function pressSegment(kind, seg, day, min) {
  return {
    kind, day, seg, startMin: seg.startMin, curMin: min, curDay: day, pointerMin: min,
    grabOffset: min - seg.startMin, moved: false,
  };
}

// The pointer moved: the drag counts as moved once the minute changes by
// more than 3 or the column changes.
export function dragTo(drag, day, min) {
  const moved = drag.moved || Math.abs(min - drag.pointerMin) > 3 || day !== drag.curDay;
  return { ...drag, curMin: min, curDay: day, pointerMin: min, moved };
}

// The preview drawn while dragging, or null: {day, startMin, endMin}.
export function ghostOf(drag) {
  if (!drag) return null;
  const s = snap(drag.curMin);
  if (drag.kind === 'create') {
    return { day: drag.day, startMin: Math.min(drag.startMin, s), endMin: Math.max(drag.startMin + SNAP_MIN, s) };
  }
  if (!drag.moved) return null;
  const { startMin, endMin } = drag.seg;
  if (drag.kind === 'move') {
    const t = snap(drag.curMin - drag.grabOffset);
    return { day: drag.curDay, startMin: t, endMin: t + (endMin - startMin) };
  }
  return { day: drag.day, startMin, endMin: Math.max(startMin + SNAP_MIN, s) };
}

// Whether two previews (or nulls) are drawn the same.
export function sameGhost(a, b) {
  if (a === b) return true;
  return !!a && !!b && a.day === b.day && a.startMin === b.startMin && a.endMin === b.endMin;
}

const at = (midnight, min) => new Date(midnight.getTime() + min * MINUTE);

// What a released drag asks for; `days` are the shown columns' midnights.
//   {do: 'create', start, end}  open the editor on a new event
//   {do: 'open'}                 a press without movement: the popover
//   {do: 'move', start, end}     new times for the pressed occurrence
//   null                         nothing (the event is where it was)
export function release(drag, days) {
  const midnight = days[drag.day];
  const s = snap(drag.curMin);
  if (drag.kind === 'create') {
    return {
      do: 'create',
      start: at(midnight, Math.min(drag.startMin, s)),
      end: at(midnight, Math.max(drag.startMin + (drag.moved ? SNAP_MIN : 60), s)),
    };
  }
  if (!drag.moved) return { do: 'open' };
  const inst = drag.seg.inst;
  const oldStart = new Date(inst.start);
  const oldEnd = new Date(inst.end);
  let start;
  let end;
  if (drag.kind === 'move') {
    const shift = (snap(drag.curMin - drag.grabOffset) - drag.seg.startMin) * MINUTE;
    const dayShift = drag.curDay - drag.day;
    start = addDays(new Date(oldStart.getTime() + shift), dayShift);
    end = addDays(new Date(oldEnd.getTime() + shift), dayShift);
  } else {
    start = oldStart;
    end = at(midnight, Math.max(drag.seg.startMin + SNAP_MIN, s));
  }
  if (start.getTime() === oldStart.getTime() && end.getTime() === oldEnd.getTime()) return null;
  return { do: 'move', start, end };
}
