import { describe, expect, it } from 'vitest';
import { draftLine, fillParts, followDefault, replyPlan, splitTabs, timeline } from './invites.js';

const at = (h, m = 0) => new Date(2026, 0, 12, h, m);
const round1 = (x) => Math.round(x * 10) / 10;

describe('tabs', () => {
  it('puts each invitation under exactly one tab', () => {
    const invites = [
      { id: 'a', state: 'pending', cancelled: false },
      { id: 'b', state: 'responded', cancelled: false },
      { id: 'c', state: 'dismissed', cancelled: false },
      { id: 'd', state: 'cancelled', cancelled: true },
      { id: 'e', state: 'pending', cancelled: true },  // a synchronised event whose STATUS is CANCELLED
    ];
    const tabs = splitTabs(invites);
    expect(Object.fromEntries(Object.entries(tabs).map(([k, v]) => [k, v.map((i) => i.id)])))
      .toEqual({ pending: ['a'], responded: ['b', 'c'], cancelled: ['d', 'e'] });
  });
});

describe('clash timeline', () => {
  it('starts an hour early for a start on the hour and hides the tick at the origin', () => {
    const tl = timeline(at(10), at(11), [{ start: at(10, 30).toISOString(), end: at(11, 30).toISOString() }]);
    expect(tl.origin).toEqual(at(9));
    expect(tl.span).toBe(3.5 * 3600000);
    expect(round1(tl.invite.left)).toBe(28.6);
    expect(round1(tl.invite.width)).toBe(28.6);
    expect(tl.ticks.map((k) => [k.at.getHours(), round1(k.left)])).toEqual([[10, 28.6], [11, 57.1], [12, 85.7]]);
    expect(round1(tl.conflicts[0].left)).toBe(42.9);
  });

  it.each([
    // start, end, origin hour, span in hours, tick hours
    [at(10, 20), at(10, 50), 10, 3, [11, 12]],
    [at(9), at(17), 8, 10.5, [12, 16]],  // a tick every round(10.5 / 3) = 4 hours
  ])('%s – %s', (start, end, originHour, spanHours, tickHours) => {
    const tl = timeline(start, end);
    expect(tl.origin.getHours()).toBe(originHour);
    expect(tl.span / 3600000).toBe(spanHours);
    expect(tl.ticks.map((k) => k.at.getHours())).toEqual(tickHours);
  });

  it('keeps a bar visible and inside the line', () => {
    const tl = timeline(at(10), at(10), [{ start: at(6).toISOString(), end: at(23).toISOString() }]);
    expect(tl.invite.width).toBe(2);
    expect(tl.conflicts[0]).toEqual({ left: 0, width: 100 });
  });
});

describe('sentences with placeholders', () => {
  it('keeps a hostile value as one text piece', () => {
    const what = '<img src=x onerror=alert(1)>';
    expect(fillParts('Overlaps with {what} ({when}).', { what, when: '10:00' })).toEqual([
      { text: 'Overlaps with ' }, { slot: 'what', text: what }, { text: ' (' }, { slot: 'when', text: '10:00' },
      { text: ').' },
    ]);
  });

  it('leaves an unknown placeholder as written', () => {
    expect(fillParts('{when}: {x}', { when: 'ya' })).toEqual([{ slot: 'when', text: 'ya' }, { text: ': {x}' }]);
  });
});

describe('answer follow-up', () => {
  it.each([
    [{ viaProvider: true, replyIcs: null, organizer: null }, true, 'plain'],
    [{ viaProvider: false, replyIcs: 'BEGIN:VCALENDAR', organizer: 'o@x' }, true, 'mail'],
    [{ viaProvider: false, replyIcs: 'BEGIN:VCALENDAR', organizer: 'o@x' }, false, 'manual'],
    [{ viaProvider: false, replyIcs: 'BEGIN:VCALENDAR', organizer: null }, true, 'plain'],
  ])('%j with mail %s → %s', (outcome, mail, plan) => {
    expect(replyPlan(outcome, mail)).toBe(plan);
  });
});

describe('import preview', () => {
  const fmt = { date: (d) => `D${d.getDate()}/${d.getMonth() + 1}`, time: (d) => `T${d.getHours()}:${d.getMinutes()}`, repeats: 'repeats' };

  it.each([
    [{ start: '2026-03-01T09:30:00', allDay: false }, 'D1/3 · T9:30'],
    [{ start: '2026-03-01T00:00:00', allDay: true, rrule: 'FREQ=WEEKLY' }, 'D1/3 · repeats'],
    [{ start: '2026-12-31T23:00:00', allDay: false, location: 'Sala 2' }, 'D31/12 · T23:0 · Sala 2'],
  ])('%j', (draft, line) => {
    expect(draftLine(draft, fmt)).toBe(line);
  });

  it('follows the default calendar until the user picks one, never to a read-only one', () => {
    const writable = [{ id: 'local:personal' }, { id: 'caldav-1:0' }];
    expect(followDefault('local:personal', false, 'caldav-1:0', writable)).toBe('caldav-1:0');
    expect(followDefault('local:personal', false, 'ics-1:0', writable)).toBe('local:personal');
    expect(followDefault('local:personal', true, 'caldav-1:0', writable)).toBe('local:personal');
  });
});
