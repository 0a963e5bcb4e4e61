// The texts that say how an account's synchronisation stands: the status
// line of an account row on the settings page and the sidebar's footer.
// Each returns { text, warn }; `warn` draws it in the warning colour.
import { t, timeAgo } from '../i18n/i18n.svelte.js';

const ERROR_KEYS = { auth: 'err_auth_short', offline: 'err_offline_short' };

export const errorText = (kind) => t(ERROR_KEYS[kind] ?? 'err_other_short');

// One account's status. `lastSync` is Unix seconds or null; never having
// synchronised is its own text, not "synced 56 years ago".
export function accountStatus(account) {
  if (account.id === 'local' || account.kind === 'local') return { text: t('status_local_only'), warn: false };
  if (account.lastError) return { text: errorText(account.lastError), warn: true };
  if (account.lastSync) return { text: t('status_synced', { ago: timeAgo(account.lastSync) }), warn: false };
  return { text: t('status_never'), warn: false };
}

// The sidebar footer's first line: the first account in trouble by name
// (else e-mail), else when everything last synchronised, else that all of
// it lives on this computer.
export function footerStatus(accounts, lastSync) {
  const troubled = accounts.find((a) => a.lastError);
  if (troubled) return { text: t('status_problem', { name: troubled.name || troubled.email || '' }), warn: true };
  if (lastSync) return { text: t('status_synced', { ago: timeAgo(lastSync) }), warn: false };
  return { text: t('status_local'), warn: false };
}

// The newest lastSync of the accounts other than `local`, 0 when none.
export function newestSync(accounts) {
  return accounts.reduce((best, a) => (a.id !== 'local' && a.lastSync > best ? a.lastSync : best), 0);
}
