// The popover's placement, link and texts, without a page.
import { describe, expect, test } from 'vitest';
import { compactRid, deepLink, mailRecipients, noteBody, placePanel, whenLine } from './popover.js';

describe('placePanel', () => {
  test.each([
    ['room at the right: beside it', { left: 100, right: 200, top: 300 }, 1200, 800,
      { left: 210, top: 292, origin: 'left 20px' }],
    ['near the right edge: to its left', { left: 900, right: 1000, top: 300 }, 1200, 800,
      { left: 550, top: 292, origin: 'right 20px' }],
    ['wider than both sides: over it, left + 20', { left: 200, right: 1100, top: 300 }, 1200, 800,
      { left: 220, top: 292, origin: 'right 20px' }],
    ['wide anchor at the far left: at least 12', { left: -50, right: 1100, top: 300 }, 1200, 800,
      { left: 12, top: 292, origin: 'right 20px' }],
    ['wide anchor far right: at most width − 352', { left: 1000, right: 1190, top: 300 }, 1200, 800,
      { left: 650, top: 292, origin: 'right 20px' }],
    ['near the top: at least 60', { left: 100, right: 200, top: 20 }, 1200, 800,
      { left: 210, top: 60, origin: 'left 0px' }],
    ['near the bottom: at most height − 312', { left: 100, right: 200, top: 780 }, 1200, 800,
      { left: 210, top: 488, origin: 'left 304px' }],
    ['a window lower than 372: the bottom bound wins', { left: 100, right: 200, top: 100 }, 1200, 350,
      { left: 210, top: 38, origin: 'left 74px' }],
  ])('%s', (_, anchor, w, h, want) => {
    expect(placePanel(anchor, w, h)).toEqual(want);
  });

  test.each([
    ['a drawn panel of 300 px or less changes nothing', 280, 488],
    ['a taller one near the bottom is lifted to end 12 px above it', 380, 408],
    ['one taller than the window starts 12 px below its top', 900, 12],
  ])('%s', (_, panelHeight, top) => {
    expect(placePanel({ left: 100, right: 200, top: 780 }, 1200, 800, panelHeight).top).toBe(top);
  });
});

describe('deepLink', () => {
  test.each([
    ['no recurrence id', null, 'zentcal://event/a%40b%20c'],
    ['a date', { kind: 'date', date: '2026-03-05' }, 'zentcal://event/a%40b%20c?rid=20260305'],
    ['UTC', { kind: 'utc', at: '2026-03-05T09:30:00.250Z' }, 'zentcal://event/a%40b%20c?rid=20260305T093000Z'],
    ['floating', { kind: 'floating', local: '2026-03-05T09:30:00' }, 'zentcal://event/a%40b%20c?rid=20260305T093000'],
    ['zoned with a fraction', { kind: 'zoned', local: '2026-03-05T09:30:00.5', tzid: 'Europe/Madrid' },
      'zentcal://event/a%40b%20c?rid=20260305T093000'],
  ])('%s', (_, rid, link) => {
    expect(deepLink('a@b c', rid)).toBe(link);
  });

  test('compact forms have their lengths', () => {
    expect(compactRid({ kind: 'date', date: '2026-03-05' })).toHaveLength(8);
    expect(compactRid({ kind: 'zoned', local: '2026-03-05T09:30:00', tzid: 'X' })).toHaveLength(15);
  });
});

describe('whenLine', () => {
  const f = { shortDate: (d) => d.toDateString(), time: (d) => `${d.getHours()}:${d.getMinutes()}`, allDay: 'All day' };
  test.each([
    ['one all-day day', { allDay: true, startDate: '2026-03-05', endDate: '2026-03-06' }, 'Thu Mar 05 2026 · All day'],
    ['three all-day days', { allDay: true, startDate: '2026-03-05', endDate: '2026-03-08' },
      'Thu Mar 05 2026 – Sat Mar 07 2026'],
    // The exclusive end on the day after the clocks went forward.
    ['ending just after a DST change', { allDay: true, startDate: '2026-03-28', endDate: '2026-03-30' },
      'Sat Mar 28 2026 – Sun Mar 29 2026'],
    ['timed', { allDay: false, start: '2026-03-05T08:00:00Z', end: '2026-03-05T09:15:00Z' },
      'Thu Mar 05 2026 · 9:0 – 10:15'],
  ])('%s', (_, inst, line) => {
    expect(whenLine(inst, f)).toBe(line);
  });
});

test('mailing guests who are all the user sends no one', () => {
  const guests = [{ email: 'Me@Example.org', name: 'Me' }, { email: 'alt@example.org', name: '' }];
  expect(mailRecipients(guests, ['me@example.org', 'alt@example.org'])).toEqual([]);
  expect(mailRecipients([...guests, { email: 'ana@x.org', name: 'Ana', partstat: 'accepted' }], ['me@example.org']))
    .toEqual([{ email: 'alt@example.org', name: '' }, { email: 'ana@x.org', name: 'Ana' }]);
});

test('meeting notes list the guests by name, else address', () => {
  const parts = { date: 'Thursday, 5 March', time: '09:00', attendeesTitle: 'Guests', notesTitle: 'Notes' };
  expect(noteBody({ ...parts, attendees: [{ name: 'Ana', email: 'a@x' }, { name: '', email: 'b@x' }] }))
    .toBe('**Thursday, 5 March · 09:00**\n\nGuests:\n- Ana\n- b@x\n\n## Notes\n\n');
  expect(noteBody({ ...parts, attendees: [] })).toBe('**Thursday, 5 March · 09:00**\n\n## Notes\n\n');
});
