// Recurrence rules as the editor's fields: an RRULE text read into the
// fields the custom controls edit, the fields written back as text, and the
// presets the repeat choice offers for a start date.
//
// Invariant R1: read(write(f)) gives back f for every field set the
// controls can produce; parts the controls do not know travel in `extra`
// exactly as written, so a rule is never narrowed by being read.

export const WEEKDAYS = ['MO', 'TU', 'WE', 'TH', 'FR', 'SA', 'SU'];
export const FREQS = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];

// A date's weekday code (Monday first, unlike getDay).
export const codeOf = (date) => WEEKDAYS[(date.getDay() + 6) % 7];

function defaults() {
  return { freq: 'WEEKLY', interval: 1, byday: [], bymonthday: null, end: 'never', count: 10, until: '', extra: [] };
}

// The fields the custom controls start from when a draft has no rule they
// can show: weekly on the start's weekday, never ending.
export function startingFields(start) {
  return { ...defaults(), byday: [codeOf(start)] };
}

const integer = (text) => {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? null : n;
};

// The fields of a rule text, or null for no rule or one whose frequency the
// controls cannot express.
export function readRule(text) {
  if (!text) return null;
  const fields = defaults();
  for (const part of text.replace(/^RRULE:/i, '').split(';')) {
    const pieces = part.split('=');
    if (pieces.length < 2 || pieces[0] === '') continue;
    const value = pieces[1];
    switch (pieces[0].toUpperCase()) {
      case 'FREQ':
        if (!FREQS.includes(value.toUpperCase())) return null;
        fields.freq = value.toUpperCase();
        break;
      case 'INTERVAL':
        fields.interval = Math.max(1, integer(value) ?? 1);
        break;
      case 'BYDAY':
        fields.byday = value.toUpperCase().split(',').filter((d) => d !== '');
        break;
      case 'BYMONTHDAY':
        // A list, or something that is no number, has no control: kept as written.
        if (value.includes(',') || integer(value) === null) fields.extra.push(part);
        else fields.bymonthday = integer(value);
        break;
      case 'COUNT':
        fields.end = 'count';
        fields.count = integer(value) ?? 1;
        break;
      case 'UNTIL': {
        const digits = value.replace(/\D/g, '').slice(0, 8);
        fields.end = 'until';
        fields.until = digits.length === 8 ? `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6)}` : '';
        break;
      }
      case 'WKST':
        break;
      default:
        fields.extra.push(part);
    }
  }
  return fields;
}

// The rule text of a field set (no "RRULE:" prefix). An until date is the
// end of that day in UTC, whatever time it was stored with.
export function writeRule(f) {
  const parts = [`FREQ=${f.freq}`];
  if (f.interval > 1) parts.push(`INTERVAL=${f.interval}`);
  if (f.byday.length > 0) parts.push(`BYDAY=${f.byday.join(',')}`);
  if (f.bymonthday != null) parts.push(`BYMONTHDAY=${f.bymonthday}`);
  parts.push(...f.extra);
  if (f.end === 'count') parts.push(`COUNT=${Math.max(1, f.count)}`);
  if (f.end === 'until' && f.until) parts.push(`UNTIL=${f.until.replaceAll('-', '')}T235959Z`);
  return parts.join(';');
}

// Which of its month's weekdays of that kind a date is: 1 to 4, or -1 for
// the last one (the same weekday a week later is in the next month).
export function weekOfMonth(date) {
  const next = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 7);
  if (next.getMonth() !== date.getMonth()) return -1;
  return Math.floor((date.getDate() - 1) / 7) + 1;
}

// The repeat presets for a start date, in the order of the list.
export function presets(start) {
  const code = codeOf(start);
  return [
    { id: 'none', rule: null },
    { id: 'daily', rule: 'FREQ=DAILY' },
    { id: 'weekdays', rule: 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR' },
    { id: 'weekly', rule: `FREQ=WEEKLY;BYDAY=${code}` },
    { id: 'monthly_day', rule: `FREQ=MONTHLY;BYMONTHDAY=${start.getDate()}` },
    { id: 'monthly_nth', rule: `FREQ=MONTHLY;BYDAY=${weekOfMonth(start)}${code}` },
    { id: 'yearly', rule: 'FREQ=YEARLY' },
  ];
}

// The repeat choice a rule opens with: none, the preset whose rule it is
// exactly, else custom.
export function choiceFor(rule, start) {
  if (!rule) return 'none';
  return presets(start).find((p) => p.rule === rule)?.id ?? 'custom';
}

// The fields after the user picks another unit: weekdays and a day of the
// month mean something else under each unit, so they start afresh from the
// start date rather than carry over (a weekly Monday would otherwise become
// every Monday of the month).
export function withUnit(f, freq, start) {
  if (freq === f.freq) return f;
  const byday = freq === 'WEEKLY' ? [codeOf(start)] : [];
  const bymonthday = freq === 'MONTHLY' ? start.getDate() : null;
  return { ...f, freq, byday, bymonthday };
}

// Adds a weekday code, or takes it away when present: codes keep the order
// in which they were switched on.
export function toggleDay(f, code) {
  const byday = f.byday.includes(code) ? f.byday.filter((d) => d !== code) : [...f.byday, code];
  return { ...f, byday };
}
