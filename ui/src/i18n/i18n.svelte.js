// The translation runtime: chooses the interface language, looks texts up by
// key, picks plural forms and formats dates and times for the chosen locale.
//
// One reactive object, `i18n`, holds the page's language, its formatting
// locale and the hour-cycle choice. `t`, `tp` and the formatters read it, so
// any view that calls them in its markup re-renders when `applyLanguage`
// switches the language: no reload.
//
// Invariants:
//   I1. `i18n.lang` is always one of LANGUAGES' ids (applyLanguage refuses
//       anything else and falls back to English).
//   I2. `t` never returns an empty text: the current table, then English,
//       then the key itself.
//   I3. A cached formatter is keyed by locale, hour-cycle choice and format,
//       so a change of either never reuses a formatter made for the other.

import { loadTable, table } from './tables.js';

// The interface languages, in the order of the language menu, each with the
// name it is shown by there (its own name for itself).
export const LANGUAGES = [
  ['en', 'English'],
  ['es', 'Español (España)'],
  ['es-MX', 'Español (México)'],
  ['pt-BR', 'Português (Brasil)'],
  ['pt-PT', 'Português (Portugal)'],
  ['fr', 'Français'],
  ['de', 'Deutsch'],
  ['it', 'Italiano'],
  ['nb', 'Norsk bokmål'],
  ['sv', 'Svenska'],
  ['da', 'Dansk'],
  ['pl', 'Polski'],
  ['ro', 'Română'],
  ['tr', 'Türkçe'],
  ['ru', 'Русский'],
  ['hi', 'हिन्दी'],
  ['ja', '日本語'],
  ['ko', '한국어'],
  ['zh-CN', '简体中文'],
  ['zh-TW', '繁體中文'],
  ['vi', 'Tiếng Việt'],
  ['id', 'Bahasa Indonesia'],
];

// Lower-cased id -> id: language tags are case-insensitive, the ids are not.
const ID_BY_LOWER = new Map(LANGUAGES.map(([id]) => [id.toLowerCase(), id]));

// hour12: true (12-hour), false (24-hour) or null (the locale's own).
export const i18n = $state({ lang: 'en', locale: 'en', hour12: null });

// ---- language resolution --------------------------------------------------

// Spanish of these regions is shown as Mexican Spanish, any other as Spain's.
const LATIN_AMERICAN_REGIONS = new Set([
  'mx', 'us', 'ar', 'co', 'cl', 'pe', 've', 'ec', 'gt', 'cu', 'bo', 'do', 'hn', 'py', 'sv', 'ni', 'cr',
  'pa', 'uy', 'pr', '419',
]);

// The language id one system or webview language stands for, or null.
function languageOf(candidate) {
  const tag = String(candidate).replaceAll('_', '-');
  const lower = tag.toLowerCase();
  const exact = ID_BY_LOWER.get(lower);
  if (exact) return exact;
  const subtags = lower.split('-');
  const last = subtags.length > 1 ? subtags[subtags.length - 1] : '';
  switch (subtags[0]) {
    case 'es':
      return LATIN_AMERICAN_REGIONS.has(last) ? 'es-MX' : 'es';
    case 'pt':
      return last === 'pt' ? 'pt-PT' : 'pt-BR';
    case 'zh':
      // Traditional script by region or by script subtag, anywhere in the tag.
      return /-(tw|hk|mo|hant)/.test(lower) ? 'zh-TW' : 'zh-CN';
    case 'no':
    case 'nn':
      return 'nb';
    default:
      return ID_BY_LOWER.get(subtags[0]) ?? null;
  }
}

// The language to show: the setting when it names a language; otherwise the
// first system language, then webview language, that stands for one;
// otherwise English.
export function resolveLanguage(setting, systemLangs = [], webviewLangs = []) {
  if (setting !== 'system' && typeof setting === 'string' && ID_BY_LOWER.has(setting.toLowerCase())) {
    return ID_BY_LOWER.get(setting.toLowerCase());
  }
  for (const candidate of [...(systemLangs ?? []), ...(webviewLangs ?? [])]) {
    const id = languageOf(candidate);
    if (id) return id;
  }
  return 'en';
}

// Makes `id` the page's language, formatted in its locale (Spanish of Spain
// as es-ES), with the hour cycle of the timeFormat setting: "12", "24", or
// anything else for the locale's own. A language whose table is not loaded
// yet is shown once it is (tables.js), so the page goes from one language
// straight to the other, never through English; until then a later call
// takes its place. Resolves once the page shows the choice.
let latest = 0;
export function applyLanguage(id, timeFormat) {
  const lang = ID_BY_LOWER.has(String(id).toLowerCase()) ? ID_BY_LOWER.get(String(id).toLowerCase()) : 'en';
  const request = ++latest;
  const show = () => {
    if (request !== latest) return;
    i18n.lang = lang;
    i18n.locale = lang === 'es' ? 'es-ES' : lang;
    i18n.hour12 = timeFormat === '12' ? true : timeFormat === '24' ? false : null;
    if (typeof document !== 'undefined') document.documentElement.lang = lang;
  };
  const loading = loadTable(lang);
  if (!loading) {
    show();
    return Promise.resolve();
  }
  return loading.then(show);
}

// ---- texts ----------------------------------------------------------------

const PLACEHOLDER = /\{(\w+)\}/g;

function fill(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (whole, name) => (Object.hasOwn(params, name) ? String(params[name]) : whole));
}

// The raw text of a key: current language, then English (I2). An empty text
// counts as missing.
function lookup(key) {
  return table(i18n.lang)?.[key] || table('en')?.[key] || key;
}

// The text of `key` with every {name} replaced by params[name]; placeholders
// without a parameter stay as written.
export function t(key, params) {
  return fill(lookup(key), params);
}

const pluralRules = new Map();

function pluralCategory(count) {
  let rules = pluralRules.get(i18n.locale);
  if (!rules) {
    rules = new Intl.PluralRules(i18n.locale);
    pluralRules.set(i18n.locale, rules);
  }
  return rules.select(count);
}

// The plural text of a family: the entry of the count's category in the
// current table (English's when the language has no table), else the
// `_other` entry; filled with params and n = count.
export function tp(key, count, params) {
  const own = table(i18n.lang) ?? table('en');
  const withCategory = `${key}_${pluralCategory(count)}`;
  const chosen = own && Object.hasOwn(own, withCategory) ? withCategory : `${key}_other`;
  return fill(lookup(chosen), { ...params, n: count });
}

// ---- dates and times --------------------------------------------------------

const FORMATS = {
  time: { hour: '2-digit', minute: '2-digit' },
  weekdayShort: { weekday: 'short' },
  weekdayNarrow: { weekday: 'narrow' },
  monthYear: { month: 'long', year: 'numeric' },
  dayMonth: { day: 'numeric', month: 'long' },
  weekdayDayMonth: { weekday: 'long', day: 'numeric', month: 'long' },
  weekdayDayMonthShort: { weekday: 'short', day: 'numeric', month: 'short' },
  dayMonthShort: { day: 'numeric', month: 'short' },
  monthShort: { month: 'short' },
  weekdayLong: { weekday: 'long' },
  fullDate: { dateStyle: 'full' },
};

const formatters = new Map();

// The cached formatter of a named format under the current locale and hour
// cycle (I3). 24-hour is asked for as the h23 cycle: `hour12: false` lets
// some engines pick h24 and write midnight as 24:00.
function formatter(name) {
  const { locale, hour12 } = i18n;
  const cacheKey = `${locale}|${hour12}|${name}`;
  let fmt = formatters.get(cacheKey);
  if (!fmt) {
    const options = { ...FORMATS[name] };
    if (options.hour && hour12 === true) options.hour12 = true;
    if (options.hour && hour12 === false) options.hourCycle = 'h23';
    fmt = new Intl.DateTimeFormat(locale, options);
    formatters.set(cacheKey, fmt);
  }
  return fmt;
}

// The time of day depends on the hour and minute alone: each formatter keeps
// the texts it has written, as the views write the same few hundred times
// again on every load.
export function fmtTime(date) {
  const fmt = formatter('time');
  const minute = date.getHours() * 60 + date.getMinutes();
  if (Number.isNaN(minute)) return fmt.format(date);
  fmt.times ??= new Map();
  let text = fmt.times.get(minute);
  if (text === undefined) {
    text = fmt.format(date);
    fmt.times.set(minute, text);
  }
  return text;
}
// "lun." reads "lun" beside the day number; only the first full stop goes.
export const fmtWeekdayShort = (date) => formatter('weekdayShort').format(date).replace('.', '');
export const fmtWeekdayNarrow = (date) => formatter('weekdayNarrow').format(date);
export const fmtMonthYear = (date) => formatter('monthYear').format(date);
export const fmtDayMonth = (date) => formatter('dayMonth').format(date);
export const fmtWeekdayDayMonth = (date) => formatter('weekdayDayMonth').format(date);
export const fmtWeekdayDayMonthShort = (date) => formatter('weekdayDayMonthShort').format(date);
export const fmtDayMonthShort = (date) => formatter('dayMonthShort').format(date);
export const fmtMonthShort = (date) => formatter('monthShort').format(date);
export const fmtWeekdayLong = (date) => formatter('weekdayLong').format(date);
export const fmtFullDate = (date) => formatter('fullDate').format(date);

// Two days as one range ("5–11 January"), by the formatter's range form when
// the engine has one; older engines also refuse a range that runs backwards.
export function fmtDayRange(a, b) {
  const fmt = formatter('dayMonth');
  if (typeof fmt.formatRange === 'function' && a <= b) return fmt.formatRange(a, b);
  return `${fmt.format(a)} – ${fmt.format(b)}`;
}

const relativeFormats = new Map();

// How long ago a Unix time (seconds) was, against the real clock: "now" under
// 45 s, then whole minutes, hours and days, each rounded. No time (an
// account never synchronised) gives no text, not an age since 1970.
export function timeAgo(unixSeconds) {
  if (typeof unixSeconds !== 'number' || !Number.isFinite(unixSeconds)) return '';
  let rtf = relativeFormats.get(i18n.locale);
  if (!rtf) {
    rtf = new Intl.RelativeTimeFormat(i18n.locale, { numeric: 'auto', style: 'short' });
    relativeFormats.set(i18n.locale, rtf);
  }
  const age = Math.round(Date.now() / 1000 - unixSeconds);
  if (age < 45) return rtf.format(0, 'second');
  if (age < 3600) return rtf.format(-Math.round(age / 60), 'minute');
  if (age < 86400) return rtf.format(-Math.round(age / 3600), 'hour');
  return rtf.format(-Math.round(age / 86400), 'day');
}
