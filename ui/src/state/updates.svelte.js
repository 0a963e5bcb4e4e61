// What the settings page's update section does: load the updater's state
// when the page opens, run a check, start an installation. The state
// itself is the shared `app.update`, which `update` events keep current.
import { api } from '../lib/api.js';
import { i18n } from '../i18n/i18n.svelte.js';
import { app } from './app.svelte.js';

// The page's own: the last check it knows of (ms, or null), and its
// installation in progress with its failure text.
export const updatePage = $state({ lastCheck: null, installing: false, installError: '' });

export async function loadUpdateState() {
  try {
    const overview = await api.updateState();
    if (overview?.state) app.update = overview.state;
    updatePage.lastCheck = overview?.lastCheck ?? null;
  } catch (e) {
    console.error('update_state:', e);
  }
}

export async function checkForUpdates() {
  updatePage.installError = '';
  app.update = { state: 'checking' };
  let answer;
  try {
    answer = await api.updateCheck(i18n.lang);
  } catch (e) {
    answer = { state: 'failed', error: String(e) };
  }
  app.update = answer;
  updatePage.lastCheck = Date.now();
}

export async function installUpdate() {
  updatePage.installError = '';
  updatePage.installing = true;
  try {
    await api.updateInstall();
    // On success the application restarts: nothing follows.
  } catch (e) {
    updatePage.installError = String(e);
    updatePage.installing = false;
    try {
      const overview = await api.updateState();
      if (overview?.state) app.update = overview.state;
    } catch (_) { /* the state stays as it was */ }
  }
}

// The release's web page, for a system no package fits; a failure to open
// it changes nothing.
export function openReleasePage(page) {
  return api.openUrl(page).catch((e) => console.error('open_url:', e));
}

// Bytes as megabytes with exactly one decimal in the locale's format; empty
// for no size.
export function megabytes(bytes, locale = i18n.locale) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes)) return '';
  const n = new Intl.NumberFormat(locale, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${n.format(bytes / 1048576)} MB`;
}
