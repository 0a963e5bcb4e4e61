// The words of recurrence: a rule's human description, the preset labels
// and the weekday names, all in the interface language of the translation
// runtime. The runtime's locale is passed to every Intl formatter: left to
// their own default, list and weekday formats follow the browser's locale
// and a Polish page would say "Monday and Wednesday".
import { fmtDayMonth, fmtWeekdayLong, i18n, t, tp } from '../i18n/i18n.svelte.js';
import { codeOf, presets, readRule, WEEKDAYS, weekOfMonth } from './rrule.js';
import { parseLocal } from './dates.js';

const UNITS = { DAILY: 'day', WEEKLY: 'week', MONTHLY: 'month', YEARLY: 'year' };

// Monday 1 January 2024 and the six days after it stand for the weekdays.
const dayOfCode = (code) => new Date(2024, 0, 1 + WEEKDAYS.indexOf(code));

// The long weekday name of a code; a leading number ("-1FR") is ignored.
export function weekdayName(code) {
  const plain = code.replace(/^[+-]?\d+/, '');
  return WEEKDAYS.includes(plain) ? fmtWeekdayLong(dayOfCode(plain)) : code;
}

export function ordinal(n) {
  if (n === -1) return t('ord_last');
  return n >= 1 && n <= 4 ? t(`ord_${n}`) : null;
}

const cache = new Map();
function cached(kind, make) {
  const key = `${kind}|${i18n.locale}`;
  if (!cache.has(key)) cache.set(key, make(i18n.locale));
  return cache.get(key);
}

function joinList(items) {
  if (typeof Intl.ListFormat !== 'function') return items.join(', ');
  return cached('list', (locale) => new Intl.ListFormat(locale, { style: 'long', type: 'conjunction' })).format(items);
}

// A date as numeric day, short month and year ("1 Mar 2026").
export function fmtDateShort(date) {
  return cached('dateShort', (locale) => new Intl.DateTimeFormat(locale,
    { day: 'numeric', month: 'short', year: 'numeric' })).format(date);
}

// A date as short weekday, numeric day, short month and year, the date
// field's face ("Thu, 29 Jan 2026").
export function fmtDateField(date) {
  return cached('dateField', (locale) => new Intl.DateTimeFormat(locale,
    { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' })).format(date);
}

function monthlyPart(f, start) {
  if (f.byday.length === 0) return t('rep_on_day', { n: f.bymonthday ?? start.getDate() });
  const m = /^(-?\d)([A-Z]{2})$/.exec(f.byday[0]);
  const ord = m && ordinal(Number(m[1]));
  return ord ? t('rep_on_nth', { ord, day: weekdayName(m[2]) }) : null;
}

// What a rule does, in words: "Every 2 weeks · Monday and Wednesday ·
// until 1 Mar 2026". A rule the controls cannot read is shown as written
// rather than as "Does not repeat", which it would not be.
export function describeRule(text, start) {
  const f = readRule(text);
  if (!f) return text ? text.replace(/^RRULE:/i, '') : t('rep_none');
  const unit = UNITS[f.freq];
  const parts = [f.interval > 1 ? tp(`rep_every_${unit}`, f.interval) : t(`rep_each_${unit}`)];
  if (f.freq === 'WEEKLY' && f.byday.length > 0) parts.push(joinList(f.byday.map(weekdayName)));
  if (f.freq === 'MONTHLY') {
    const part = monthlyPart(f, start);
    if (part) parts.push(part);
  }
  if (f.end === 'count') parts.push(tp('rep_times', f.count));
  if (f.end === 'until' && f.until) parts.push(t('rep_until', { date: fmtDateShort(parseLocal(f.until)) }));
  return parts.join(' · ');
}

// The label of each preset for a start date, in list order.
export function presetLabels(start) {
  const day = weekdayName(codeOf(start));
  const labels = {
    none: t('rep_none'),
    daily: t('rep_daily'),
    weekdays: t('rep_weekdays'),
    weekly: t('rep_weekly_on', { day }),
    monthly_day: t('rep_monthly_day', { n: start.getDate() }),
    monthly_nth: t('rep_monthly_nth', { ord: ordinal(weekOfMonth(start)), day }),
    yearly: t('rep_yearly_on', { date: fmtDayMonth(start) }),
  };
  return presets(start).map((p) => ({ ...p, label: labels[p.id] }));
}
