// Date helpers shared by every view. All work on the local wall clock:
// calendar arithmetic moves by calendar fields, never by a fixed number of
// milliseconds, so a day across a daylight-saving change is 23 or 25 hours.

const pad2 = (n) => String(n).padStart(2, '0');
const pad4 = (n) => String(n).padStart(4, '0');

export function startOfDay(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

// The same wall-clock time n calendar days later.
export function addDays(date, n) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + n,
    date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds());
}

function daysInMonth(year, month) {
  return new Date(year, month + 1, 0).getDate();
}

// n months later, the day of month kept where that month has it, else its
// last day (31 January + 1 month is 28 or 29 February, not 3 March).
export function addMonths(date, n) {
  const first = new Date(date.getFullYear(), date.getMonth() + n, 1,
    date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds());
  first.setDate(Math.min(date.getDate(), daysInMonth(first.getFullYear(), first.getMonth())));
  return first;
}

// Midnight of the last day on or before `date` whose weekday is weekStart
// (0 = Sunday … 6 = Saturday).
export function startOfWeek(date, weekStart) {
  const day = startOfDay(date);
  return addDays(day, -((day.getDay() - weekStart + 7) % 7));
}

export function startOfMonth(date) {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

export function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function localDate(date) {
  return `${pad4(date.getFullYear())}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// The form in which drafts carry times: seconds always ":00".
export function localDateTime(date) {
  return `${localDate(date)}T${pad2(date.getHours())}:${pad2(date.getMinutes())}:00`;
}

const LOCAL_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2})(?::(\d{2}))?)?/;

// A date or local date-time text read as wall-clock time; anything else
// goes to the browser's parser (instants with a zone, for instance).
export function parseLocal(text) {
  const m = LOCAL_TEXT.exec(text);
  if (!m) return new Date(text);
  const [, y, mo, d, h = 0, mi = 0, s = 0] = m;
  const date = new Date(2000, 0, 1);
  date.setFullYear(Number(y), Number(mo) - 1, Number(d));  // years below 100 stay as written
  date.setHours(Number(h), Number(mi), Number(s), 0);
  return date;
}

export function minutesOfDay(date) {
  return date.getHours() * 60 + date.getMinutes();
}

// ISO 8601 week number of the date's calendar day: the week (Monday first)
// belongs to the year of its Thursday.
export function isoWeek(date) {
  const day = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = day.getUTCDay() || 7;
  day.setUTCDate(day.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(day.getUTCFullYear(), 0, 1);
  return Math.ceil(((day - yearStart) / 86400000 + 1) / 7);
}

const SUNDAY_REGIONS = new Set(['US', 'CA', 'MX', 'BR', 'JP', 'KR', 'TW', 'HK', 'IN', 'IL', 'PH', 'ZA', 'AU',
  'CO', 'PE', 'VE', 'AR', 'SA', 'CN']);
const SUNDAY_LANGUAGES = ['hi', 'ja', 'ko', 'zh', 'pt-BR'];

// The locale's first weekday (0 = Sunday); from the browser's week data when
// it has any, else from a table of the regions and languages that start on
// Sunday.
export function localeWeekStart(locale) {
  try {
    const loc = new Intl.Locale(locale);
    const info = typeof loc.getWeekInfo === 'function' ? loc.getWeekInfo() : loc.weekInfo;
    if (info && Number.isInteger(info.firstDay)) return info.firstDay % 7;
  } catch (_) { /* no week data in this engine, or a malformed tag: the table decides */ }
  return fallbackWeekStart(locale);
}

export function fallbackWeekStart(locale) {
  const text = String(locale ?? '');
  const region = text.split(/[-_]/).slice(1).find((part) => /^([A-Za-z]{2}|\d{3})$/.test(part));
  if (region && SUNDAY_REGIONS.has(region.toUpperCase())) return 0;
  if (SUNDAY_LANGUAGES.some((prefix) => text.startsWith(prefix))) return 0;
  return 1;
}
