// The editor's arithmetic: the end follows the start, invalid spans, the
// guest entry and the draft completed for saving.
import { describe, expect, test } from 'vitest';
import { addGuests, completeDraft, isInvalid, reminderChoices, spanOf, withEnd, withStart, zoneChoices } from './editor.js';

const draft = (extra = {}) => ({ calendarId: 'local:personal', summary: 'x', location: '', description: '', allDay: false,
  start: '2026-01-05T10:00:00', end: '2026-01-05T11:30:00', tzid: null, rrule: null, alarms: [10], attendees: [],
  free: false, ...extra });

describe('the end follows the start', () => {
  test('a 90-minute meeting moved from 10:00 to 14:00 ends at 15:30', () => {
    const moved = withStart(spanOf(draft()), '2026-01-05', '14:00');
    expect([moved.endDate, moved.endTime]).toEqual(['2026-01-05', '15:30']);
  });

  test('late in the evening the end moves into the next day', () => {
    const moved = withStart(spanOf(draft()), '2026-01-05', '23:00');
    expect([moved.endDate, moved.endTime]).toEqual(['2026-01-06', '00:30']);
  });

  test('an all-day event over three days keeps its three days', () => {
    const s = spanOf(draft({ allDay: true, start: '2026-01-05T00:00:00', end: '2026-01-07T00:00:00' }));
    expect(withStart(s, '2026-03-27').endDate).toBe('2026-03-29');  // across the change to summer time
  });

  test('a new end leaves the start and becomes the duration only when after it', () => {
    let s = withEnd(spanOf(draft()), '2026-01-05', '12:00');
    expect(s.duration).toBe(120);
    s = withEnd(s, '2026-01-05', '09:00');
    expect([s.startTime, s.duration, isInvalid(s)]).toEqual(['10:00', 120, true]);
  });

  test.each([
    ['timed end before start', { end: '2026-01-05T09:59:00' }, true],
    ['timed end equal to start', { end: '2026-01-05T10:00:00' }, false],
    ['all-day end a day early', { allDay: true, start: '2026-01-05T00:00:00', end: '2026-01-04T00:00:00' }, true],
    ['one-day all-day event', { allDay: true, start: '2026-01-05T00:00:00', end: '2026-01-05T00:00:00' }, false],
  ])('%s', (_, extra, invalid) => {
    expect(isInvalid(spanOf(draft(extra)))).toBe(invalid);
  });

  test('an all-day draft shows the usual times when made timed', () => {
    const s = spanOf(draft({ allDay: true, start: '2026-01-05T00:00:00', end: '2026-01-05T00:00:00' }));
    expect([s.startTime, s.endTime]).toEqual(['09:00', '10:00']);
  });
});

test('guest entry: one guest from an address typed twice and a word', () => {
  const existing = [{ email: 'ana@example.org', name: 'Ana', partstat: 'accepted', role: '', rsvp: false }];
  const guests = addGuests(existing, 'Bo@Example.org; bo@example.org hello ANA@example.org,x@y');
  expect(guests).toEqual([...existing,
    { email: 'Bo@Example.org', name: '', partstat: 'needs-action', role: 'REQ-PARTICIPANT', rsvp: true }]);
});

test('a reminder outside the nine choices is offered so it survives', () => {
  expect(reminderChoices(10)).toHaveLength(9);
  expect(reminderChoices(45)).toEqual([-1, 0, 5, 10, 15, 30, 45, 60, 120, 1440]);
});

test('zones: the draft and system zones first, each once', () => {
  const zones = zoneChoices('Europe/Madrid', 'Asia/Tokyo');
  expect(zones.slice(0, 3)).toEqual(['Europe/Madrid', 'Asia/Tokyo', 'Europe/London']);
  expect(zones).toHaveLength(25);
  expect(zoneChoices(null, '')[0]).toBe('Europe/Madrid');
});

describe('the completed draft', () => {
  const fields = (extra = {}) => ({ span: spanOf(draft()), rrule: null, reminder: -1, attendees: [], zoneShown: false,
    calendarId: 'local:work', ...extra });

  test('timed, with the chosen calendar, no reminder and the zone hidden', () => {
    expect(completeDraft(draft({ tzid: 'Asia/Tokyo' }), fields())).toMatchObject({
      calendarId: 'local:work', start: '2026-01-05T10:00:00', end: '2026-01-05T11:30:00', tzid: null, alarms: [],
    });
  });

  test('all-day carries midnights; UTC stays UTC with the zone hidden', () => {
    const span = { ...spanOf(draft()), allDay: true, endDate: '2026-01-06' };
    expect(completeDraft(draft({ tzid: 'UTC' }), fields({ span, reminder: 0, rrule: 'FREQ=DAILY' }))).toMatchObject({
      allDay: true, start: '2026-01-05T00:00:00', end: '2026-01-06T00:00:00', tzid: 'UTC', alarms: [0],
      rrule: 'FREQ=DAILY',
    });
  });
});
