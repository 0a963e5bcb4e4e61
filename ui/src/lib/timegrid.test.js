// Runs with TZ=Europe/Madrid (package.json): the clocks go forward on
// Sunday 29 March 2026, so that week's Sunday has 23 hours.
import { describe, expect, test } from 'vitest';
import { allDayBars, daySegments, dragTo, drawnBand, ghostOf, gridPosition, hourHeightFor, inBand, initialTopHour,
  nextSegment, pressEmpty, pressSegment, release, scrollTopFor, snap } from './timegrid.js';
import { daysFrom } from './layout.js';

const iso = (local) => new Date(local).toISOString();
const timed = (summary, start, end, extra = {}) => ({ summary, start: iso(start), end: iso(end), allDay: false, ...extra });
const allDay = (summary, startDate, endDate) => ({
  summary, allDay: true, startDate, endDate, start: iso(`${startDate}T00:00`), end: iso(`${endDate}T00:00`),
});
const WED = new Date('2026-03-11T00:00');
const placed = (segments) => segments.map((s) => [s.inst.summary, s.col, s.cols]);

describe('overlap layout', () => {
  const at = (time) => `2026-03-11T${time}`;
  test.each([
    ['the longer of two equal starts goes left; a later event joins the free column', 44, [
      ['A', '09:00', '10:00'], ['B', '09:00', '11:00'], ['C', '09:30', '10:30'], ['D', '11:00', '12:00'],
    ], [['B', 0, 3], ['A', 1, 3], ['C', 2, 3], ['D', 0, 1]]],
    ['an event starting where the cluster ends starts a new one', 56, [
      ['A', '09:00', '10:00'], ['B', '10:00', '11:00'],
    ], [['A', 0, 1], ['B', 0, 1]]],
    ['a freed column is taken again inside the same cluster', 56, [
      ['A', '09:00', '12:00'], ['B', '09:00', '10:00'], ['C', '10:00', '11:00'],
    ], [['A', 0, 2], ['B', 1, 2], ['C', 1, 2]]],
    ['two 5-minute meetings 10 minutes apart share a cluster: each claims its 22 px', 44, [
      ['A', '09:00', '09:05'], ['B', '09:10', '09:15'],
    ], [['A', 0, 2], ['B', 1, 2]]],
    ['at a taller hour a brief meeting claims its 15 minutes only', 140, [
      ['A', '09:00', '09:05'], ['B', '09:15', '09:20'],
    ], [['A', 0, 1], ['B', 0, 1]]],
  ])('%s', (_, hourHeight, events, expected) => {
    const list = events.map(([s, a, b]) => timed(s, at(a), at(b)));
    expect(placed(daySegments(list, WED, hourHeight))).toEqual(expected);
  });

  test('a brief meeting is laid out as 15 minutes and at least 22 px high', () => {
    const [seg] = daySegments([timed('Ping', '2026-03-11T09:00', '2026-03-11T09:05')], WED, 44);
    expect([seg.startMin, seg.endMin, seg.top, seg.height]).toEqual([540, 555, 396, 22]);
  });

  test('an event across midnight is cut at it; one of 24 hours is not timed', () => {
    const list = [timed('Late', '2026-03-11T22:00', '2026-03-12T01:00'), timed('Day', '2026-03-11T10:00', '2026-03-12T10:00'),
      allDay('Trip', '2026-03-11', '2026-03-12')];
    const wed = daySegments(list, WED, 60);
    const thu = daySegments(list, new Date('2026-03-12T00:00'), 60);
    expect(wed.map((s) => [s.inst.summary, s.startMin, s.endMin, s.contStart, s.contEnd])).toEqual([['Late', 1320, 1440, false, true]]);
    expect(thu.map((s) => [s.inst.summary, s.startMin, s.endMin, s.contStart, s.contEnd])).toEqual([['Late', 0, 60, true, false]]);
  });
});

test('all-day bars take the first free row and are cut to the shown days', () => {
  const first = new Date('2026-03-23T00:00');  // Monday; the week holds the change to summer time
  const list = [
    allDay('Before', '2026-03-16', '2026-03-24'),  // runs into Monday only
    allDay('Long', '2026-03-24', '2026-03-28'),
    allDay('Sunday', '2026-03-29', '2026-03-30'),
    allDay('Next Monday', '2026-03-30', '2026-03-31'),
    allDay('Wed', '2026-03-25', '2026-03-26'),
    timed('Flight', '2026-03-27T20:00', '2026-03-28T22:00'),
  ];
  const { bars, rows } = allDayBars(list, first, 7);
  expect(bars.map((b) => [b.inst.summary, b.c0, b.c1, b.row])).toEqual([
    ['Before', 0, 1, 0], ['Long', 1, 5, 0], ['Wed', 2, 3, 1], ['Flight', 4, 6, 1], ['Sunday', 6, 7, 0],
  ]);
  expect(rows).toBe(2);
});

describe('pane and pointer', () => {
  test.each([[300, 44], [624, 60], [800, 77]])('a pane %i px high gets hours of %i px', (pane, hour) => {
    expect(hourHeightFor(pane)).toBe(hour);
  });

  test.each([
    ['at 16:00 with today shown: 13:00', '2026-03-11T16:00', 13],
    ['at 13:00: the working day', '2026-03-11T13:00', 8],
    ['at 16:00, today not shown', '2026-03-18T16:00', 8],
  ])('the grid opens %s', (_, now, hour) => {
    expect(initialTopHour(daysFrom(new Date('2026-03-09T00:00'), 5), new Date(now), 8)).toBe(hour);
  });

  test('an hour at the top keeps 8 px of the one before in sight', () => {
    expect(scrollTopFor(13, 56)).toBe(720);
    expect(scrollTopFor(0, 56)).toBe(0);
  });

  test('a point maps to a column and a minute, clamped to the grid', () => {
    expect(gridPosition(250, 560, 500, 5, 56)).toEqual({ day: 2, min: 600 });
    expect(gridPosition(-4, -10, 500, 5, 56)).toEqual({ day: 0, min: 0 });
    expect(gridPosition(600, 56 * 30, 500, 5, 56)).toEqual({ day: 4, min: 1440 });
  });

  test.each([[607, 600], [608, 615], [622.4, 615], [623, 630]])('%f snaps to %i', (min, snapped) => {
    expect(snap(min)).toBe(snapped);
  });
});

describe('the hours drawn', () => {
  test.each([
    ['8:00 at the top of a 10.4-hour pane: 6:00 to 20:00', scrollTopFor(8, 60), 624, 60, { from: 360, to: 1200 }],
    ['the top of the day', 0, 624, 60, { from: 0, to: 720 }],
    ['the bottom of the day', 24 * 60 - 624, 624, 60, { from: 720, to: 1440 }],
    ['a scroll inside an hour keeps the band', scrollTopFor(8, 60) + 5, 624, 60, { from: 360, to: 1200 }],
  ])('%s', (_, scrollTop, pane, hour, band) => {
    expect(drawnBand(scrollTop, pane, hour)).toEqual(band);
  });

  test('a block is drawn when any of it, at least its minimum height, reaches into the band', () => {
    const segs = daySegments([
      timed('Before', '2026-03-11T04:00', '2026-03-11T05:00'),
      timed('Ends at six', '2026-03-11T05:00', '2026-03-11T06:00'),
      timed('Brief, just before', '2026-03-11T05:55', '2026-03-11T05:56'),
      timed('Overnight', '2026-03-10T22:00', '2026-03-11T07:00'),
      timed('Late', '2026-03-11T20:00', '2026-03-11T21:00'),
      timed('Evening edge', '2026-03-11T19:59', '2026-03-11T21:00'),
    ], WED, 44);
    const band = { from: 360, to: 1200 };
    expect(segs.filter((s) => inBand(s, band, 44)).map((s) => s.inst.summary))
      .toEqual(['Overnight', 'Brief, just before', 'Evening edge']);
  });

  test('Tab order walks each column top to bottom, then the next column, whether drawn or not', () => {
    const list = [
      timed('Mon early', '2026-03-09T02:00', '2026-03-09T03:00'), timed('Mon late', '2026-03-09T22:00', '2026-03-09T23:00'),
      timed('Wed', '2026-03-11T09:00', '2026-03-11T10:00'),
    ];
    const columns = daysFrom(new Date('2026-03-09T00:00'), 3).map((d) => daySegments(list, d, 44));
    const walk = (day, seg, dir) => {
      const next = nextSegment(columns, day, seg, dir);
      return next && [next.day, next.seg.inst.summary];
    };
    expect(walk(0, columns[0][0], 1)).toEqual([0, 'Mon late']);
    expect(walk(0, columns[0][1], 1)).toEqual([2, 'Wed']);  // Tuesday has none
    expect(walk(2, columns[2][0], -1)).toEqual([0, 'Mon late']);
    expect(walk(2, columns[2][0], 1)).toBeNull();
    expect(walk(0, columns[0][0], -1)).toBeNull();
    expect(nextSegment(columns, 1, columns[0][0], 1)).toBeNull();
  });
});

describe('releasing a drag', () => {
  const days = daysFrom(new Date('2026-03-09T00:00'), 5);
  const local = (d) => `${d.getDate()} ${d.toTimeString().slice(0, 5)}`;
  const create = (moves) => {
    let drag = pressEmpty(2, 640);  // 10:40 on Wednesday
    for (const min of moves) drag = dragTo(drag, 2, min);
    const r = release(drag, days);
    return [local(r.start), local(r.end)];
  };

  test.each([
    ['a press offers the hour from its half-hour slot', [], ['11 10:30', '11 11:30']],
    ['a click, released where it was pressed, offers that hour too', [640], ['11 10:30', '11 11:30']],
    ['a hand that shakes by a minute or two still clicks', [642, 641], ['11 10:30', '11 11:30']],
    ['dragging down ends at the snapped pointer', [700, 712], ['11 10:30', '11 11:45']],
    ['dragging up starts there and ends 15 minutes after the slot', [600, 548], ['11 09:15', '11 10:45']],
  ])('create: %s', (_, moves, expected) => {
    expect(create(moves)).toEqual(expected);
  });

  const meeting = timed('Review', '2026-03-10T10:00', '2026-03-10T11:00');
  const [seg] = daySegments([meeting], days[1], 56);

  test('a move one hour down and one day right lands there; the ghost shows it', () => {
    let drag = pressSegment('move', seg, 1, 615);
    drag = dragTo(drag, 2, 677);
    expect(ghostOf(drag)).toEqual({ day: 2, startMin: 660, endMin: 720 });
    const r = release(drag, days);
    expect([r.do, local(r.start), local(r.end)]).toEqual(['move', '11 11:00', '11 12:00']);
  });

  test('a press without movement opens the popover; away and back saves nothing', () => {
    const pressed = pressSegment('move', seg, 1, 615);
    expect(release(dragTo(pressed, 1, 617), days)).toEqual({ do: 'open' });
    expect(release(dragTo(dragTo(pressed, 3, 800), 1, 615), days)).toBeNull();
  });

  test('resizing keeps the start and ends at least 15 minutes after it', () => {
    const drag = pressSegment('resize', seg, 1, 658);
    const r = release(dragTo(drag, 1, 752), days);
    expect([local(r.start), local(r.end)]).toEqual(['10 10:00', '10 12:30']);
    const squeezed = release(dragTo(drag, 1, 560), days);
    expect(local(squeezed.end)).toBe('10 10:15');
  });

  test('a move across the change to summer time keeps the wall-clock time', () => {
    const week = daysFrom(new Date('2026-03-23T00:00'), 7);
    const friday = timed('Gym', '2026-03-27T18:00', '2026-03-27T19:00');
    const [s] = daySegments([friday], week[4], 56);
    const r = release(dragTo(pressSegment('move', s, 4, 1090), 6, 1090), week);
    expect([r.start, r.end]).toEqual([new Date('2026-03-29T18:00'), new Date('2026-03-29T19:00')]);
    expect(r.start - new Date(friday.start)).toBe(47 * 3600000);
  });

  test('an event kept in another zone moves by exactly the dragged hour', () => {
    // 10:00 in New York is 15:00 here; the grid shows it at 15:00.
    const ny = { summary: 'Call', allDay: false, start: '2026-03-11T14:00:00Z', end: '2026-03-11T14:30:00Z', tzid: 'America/New_York' };
    const [s] = daySegments([ny], days[2], 56);
    expect(s.startMin).toBe(900);
    const r = release(dragTo(pressSegment('move', s, 2, 905), 2, 965), days);
    expect([r.start.toISOString(), r.end.toISOString()]).toEqual(['2026-03-11T15:00:00.000Z', '2026-03-11T15:30:00.000Z']);
  });
});
