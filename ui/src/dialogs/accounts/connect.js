// The add-account dialog's rules, apart from its markup: the menu, the
// CalDAV presets, when each action button is enabled, how the typed
// passwords are sent, and which text a failure shows.

// The menu rows, in order. `title` is a text key, except where `plain` is set.
export const MENU = [
  { id: 'microsoft', badge: 'M', title: 'c_ms_title', sub: 'c_ms_sub' },
  { id: 'google', badge: 'G', title: 'c_google_title', sub: 'c_google_sub' },
  { id: 'icloud', badge: 'iC', title: 'iCloud', plain: true, sub: 'c_icloud_sub' },
  { id: 'caldav', badge: 'D', title: 'CalDAV', plain: true, sub: 'c_caldav_sub' },
  { id: 'ics', badge: 'ics', title: 'c_ics_title', sub: 'c_ics_sub' },
  { id: 'local', badge: '+', title: 'c_local_title', sub: 'c_local_sub' },
];

export const STEPS = ['menu', 'google', 'microsoft', 'icloud', 'caldav', 'ics', 'local', 'done'];

// The chips of the CalDAV step; a click puts the URL into the server field.
export const PRESETS = [
  { label: 'Fastmail', url: 'https://caldav.fastmail.com/dav/' },
  { label: 'mailbox.org', url: 'https://dav.mailbox.org/caldav/' },
  { label: 'Nextcloud', url: 'https://' },
  { label: 'Zoho', url: 'https://calendar.zoho.com/' },
];

export const APPLE_ACCOUNT = { url: 'https://account.apple.com/', host: 'account.apple.com' };

// The step the dialog opens at: the kind it was opened for, else the menu.
export function firstStep(connect) {
  return typeof connect === 'string' && STEPS.includes(connect) ? connect : 'menu';
}

const compact = (s) => s.replace(/[\s-]/g, '');

export const icloudPassword = (password) => password.replace(/\s/g, '');
export const caldavPassword = (password) => password.replace(/\s+/g, ' ').trim();

export function canConnectIcloud(f, busy) {
  return !busy && f.email.includes('@') && compact(f.password).length >= 16;
}

export function canConnectCaldav(f, busy) {
  return !busy && f.url.trim().length > 3 && f.email.trim() !== '' && f.password.trim() !== '';
}

export const canSubscribe = (f, busy) => !busy && f.url.trim().length >= 8;

const KIND_TEXTS = {
  offline: 'e_offline', not_caldav: 'e_not_caldav', not_found: 'e_not_found', no_calendars: 'e_no_calendars',
  not_calendar: 'e_not_calendar', scope: 'e_scope', admin: 'e_admin', timeout: 'e_timeout',
  unavailable: 'e_unavailable',
};

// A typed secret never reaches the screen, even if a server echoed it back
// into its error message.
export function withoutSecret(message, secret) {
  if (!secret || secret.trim().length < 3) return message;
  let text = message;
  for (const s of new Set([secret, secret.trim(), icloudPassword(secret), caldavPassword(secret)])) {
    if (s.length >= 3) text = text.split(s).join('•••');
  }
  return text;
}

// The text shown for a failure of kind `kind` on `step`; '' shows nothing.
export function errorText(t, step, kind, message, secret = '') {
  if (kind === 'cancelled') return '';
  if (kind === 'auth') return t(step === 'icloud' ? 'e_auth_icloud' : 'e_auth');
  if (KIND_TEXTS[kind]) return t(KIND_TEXTS[kind]);
  return `${t('e_other')} ${withoutSecret(message, secret)}`.trim();
}

// The success step's name and count: the account's name (or e-mail), and
// its calendars as listed after the reload.
export function summaryOf(account, calendars) {
  return {
    name: account.name || account.email,
    count: calendars.filter((c) => c.accountId === account.id).length,
  };
}

export const emptyFields = () => ({ url: '', email: '', password: '', name: '' });
