// What the settings page changes: the preferences, the accounts and the
// trash. Every preference is saved the moment it is chosen and applied
// from the settings object the backend sends back, so what the page shows
// is always what is stored.
import { api } from '../lib/api.js';
import { t } from '../i18n/i18n.svelte.js';
import { app, applySettings, loadInstances, reloadAll, toast } from './app.svelte.js';

// Failures are not reported on the page: it keeps showing what it last loaded.
const quietly = (what) => (e) => console.error(`${what}:`, e);

// A preference that could not be saved is not in force: its control goes
// back to the stored value (Preference does that once this resolves) and
// the error is shown, so the page never looks as if the choice was kept.
export async function savePreference(key, value) {
  try {
    applySettings(await api.setSettings({ [key]: value }));
  } catch (e) {
    quietly('settings_set')(e);
    toast(String(e ?? ''));
    return;
  }
  if (key === 'workWeek' || key === 'weekStart') loadInstances();
  if (key === 'titlebar') toast(t('restart_to_apply'));
}

export async function syncAccount(id) {
  let reports;
  try {
    reports = await api.syncNow(id);
  } catch (e) {
    reports = [{ error: String(e), errorKind: 'other' }];
  }
  await reloadAll().catch(quietly('reload'));
  const first = reports?.[0];
  if (first?.error) toast(t(first.errorKind === 'auth' ? 'err_auth_short' : 'err_other_short'));
}

// Resolves true when the typed text should be cleared (an answer came,
// whatever it said); a call that fails outright keeps the text.
export async function reconnect(id, password) {
  let answer;
  try {
    answer = await api.setPassword(id, password);
  } catch (e) {
    quietly('set_password')(e);
    return false;
  }
  await reloadAll().catch(quietly('reload'));
  toast(t(answer?.error ? 'err_auth_short' : 'toast_reconnected'));
  return true;
}

export async function removeAccount(id) {
  try {
    await api.removeAccount(id);
  } catch (e) {
    quietly('remove_account')(e);
  }
  await reloadAll().catch(quietly('reload'));
}

export const signInAgain = (kind) => { app.connect = kind; };

export async function loadTrash() {
  try {
    return (await api.trash()) ?? [];
  } catch (e) {
    quietly('trash_list')(e);
    return [];
  }
}

export async function restoreItem(id) {
  try {
    await api.restore(id);
  } catch (e) {
    quietly('trash_restore')(e);
    return false;
  }
  await reloadAll().catch(quietly('reload'));
  toast(t('toast_restored'));
  return true;
}
