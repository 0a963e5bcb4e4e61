// The calendars' own actions: a calendar's visibility, name, ink and the
// default one new events go to, and the search over their events. Like
// every state module, these alone reach the backend for what they change.
import { api } from '../lib/api.js';
import { app, applySettings, reloadAll, reloadInstances } from './app.svelte.js';

// Failures are not reported on the page: it keeps showing what it last loaded.
const quietly = (what) => (e) => console.error(`${what}:`, e);

// The row flips at once; only a saved change reloads the main view (a
// failure leaves the row as toggled until the next reload of the list).
export async function toggleCalendar(calendar) {
  const enabled = !calendar.enabled;
  const row = app.calendars.find((c) => c.id === calendar.id);
  if (row) row.enabled = enabled;
  try {
    await api.calendarUpdate(calendar.id, { enabled });
  } catch (e) {
    quietly('calendar_update')(e);
    return;
  }
  await reloadInstances();
}

export async function updateCalendar(id, patch) {
  try {
    await api.calendarUpdate(id, patch);
  } catch (e) {
    quietly('calendar_update')(e);
    return;
  }
  await reloadAll().catch(quietly('reload'));
}

// The backend also makes it the calendar new events go to.
export async function chooseDefaultCalendar(id) {
  try {
    applySettings(await api.setSettings({ defaultCalendar: id }));
  } catch (e) {
    quietly('settings_set')(e);
    return;
  }
  await reloadAll().catch(quietly('reload'));
}

export const searchEvents = (q) => api.search(q);
