// The event editor's arithmetic, apart from its markup: the working fields
// read from a draft, the end that follows the start, what counts as an
// invalid span, the guest entry, the reminder choices, the zone list, and
// the draft completed for saving.
import { addDays, localDate, parseLocal } from './dates.js';

const MINUTE = 60000;

const at = (date, time) => parseLocal(`${date}T${time}`);
const dayGap = (a, b) => Math.round((parseLocal(b) - parseLocal(a)) / 86400000);  // whole days; DST hours round away
const pad2 = (n) => String(n).padStart(2, '0');
const timeOf = (d) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;

// The date and time fields of a draft, and the remembered duration. An
// all-day draft's midnight carries no time: its time fields start at the
// usual 09:00 to 10:00, which is what turning it into a timed event shows.
export function spanOf(draft) {
  const time = (text, fallback) => (!draft.allDay && text?.length >= 16 ? text.slice(11, 16) : fallback);
  const span = {
    allDay: draft.allDay === true,
    startDate: draft.start.slice(0, 10), startTime: time(draft.start, '09:00'),
    endDate: draft.end.slice(0, 10), endTime: time(draft.end, '10:00'),
  };
  const minutes = (at(span.endDate, span.endTime) - at(span.startDate, span.startTime)) / MINUTE;
  return { ...span, duration: minutes > 0 ? minutes : 60 };
}

// Invalid: an all-day end date before the start date, or a timed end before
// the start (an end equal to the start is fine).
export function isInvalid(s) {
  if (s.allDay) return s.endDate < s.startDate;
  return at(s.endDate, s.endTime) < at(s.startDate, s.startTime);
}

// A new start carries the end with it: a timed event keeps its duration, an
// all-day one its number of days.
export function withStart(s, startDate, startTime = s.startTime) {
  const days = Math.max(0, dayGap(s.startDate, s.endDate));
  const end = new Date(at(startDate, startTime).getTime() + s.duration * MINUTE);
  if (s.allDay) return { ...s, startDate, startTime, endDate: localDate(addDays(parseLocal(startDate), days)) };
  return { ...s, startDate, startTime, endDate: localDate(end), endTime: timeOf(end) };
}

// A new end leaves the start alone; when it lies after the start it becomes
// the remembered duration.
export function withEnd(s, endDate, endTime = s.endTime) {
  const next = { ...s, endDate, endTime };
  const minutes = (at(endDate, endTime) - at(s.startDate, s.startTime)) / MINUTE;
  if (minutes > 0) next.duration = minutes;
  return next;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// The guests after the entry text is taken: each address not yet among
// them (by case-insensitive comparison) is added; other words are dropped.
export function addGuests(guests, text) {
  const known = new Set(guests.map((g) => g.email.toLowerCase()));
  const added = [];
  for (const piece of String(text).split(/[,;\s]+/)) {
    if (!EMAIL.test(piece) || known.has(piece.toLowerCase())) continue;
    known.add(piece.toLowerCase());
    added.push({ email: piece, name: '', partstat: 'needs-action', role: 'REQ-PARTICIPANT', rsvp: true });
  }
  return [...guests, ...added];
}

export const REMINDERS = [-1, 0, 5, 10, 15, 30, 60, 120, 1440];

// The reminder choices, with the draft's own first reminder among them when
// it is not one of the nine, so that it survives a save untouched.
export function reminderChoices(current) {
  return REMINDERS.includes(current) ? REMINDERS : [...REMINDERS, current].sort((a, b) => a - b);
}

// [key, params] of a reminder's label.
export function reminderLabel(minutes) {
  if (minutes < 0) return ['alarm_none'];
  if (minutes === 0) return ['alarm_at_start'];
  if (minutes < 60) return ['alarm_min', { n: minutes }];
  if (minutes === 1440) return ['alarm_day'];
  return ['alarm_hours', { n: Math.round((minutes / 60) * 10) / 10 }];
}

const ZONES = ['Europe/Madrid', 'Europe/London', 'Europe/Lisbon', 'Europe/Paris', 'Europe/Berlin', 'Europe/Rome',
  'Europe/Warsaw', 'Europe/Bucharest', 'Europe/Istanbul', 'Europe/Moscow', 'America/New_York', 'America/Chicago',
  'America/Denver', 'America/Los_Angeles', 'America/Mexico_City', 'America/Bogota', 'America/Sao_Paulo',
  'America/Buenos_Aires', 'Asia/Kolkata', 'Asia/Shanghai', 'Asia/Tokyo', 'Asia/Seoul', 'Asia/Ho_Chi_Minh',
  'Australia/Sydney', 'UTC'];

// The zone choice: the draft's zone, the system's, then the fixed list,
// each once and none empty.
export function zoneChoices(draftZone, systemZone) {
  return [...new Set([draftZone, systemZone, ...ZONES].filter((z) => z))];
}

export const zoneLabel = (zone) => zone.replaceAll('_', ' ');

// The draft to send: times from the fields, the chosen rule and reminder,
// and the zone only while it is shown ("UTC" stays: it says the times are
// UTC, not local).
export function completeDraft(draft, { span, rrule, reminder, attendees, zoneShown, calendarId }) {
  const start = span.allDay ? `${span.startDate}T00:00:00` : `${span.startDate}T${span.startTime}:00`;
  const end = span.allDay ? `${span.endDate}T00:00:00` : `${span.endDate}T${span.endTime}:00`;
  const tzid = zoneShown || draft.tzid === 'UTC' ? draft.tzid : null;
  return { ...draft, calendarId, allDay: span.allDay, start, end, tzid, rrule, attendees,
    alarms: reminder >= 0 ? [reminder] : [] };
}
