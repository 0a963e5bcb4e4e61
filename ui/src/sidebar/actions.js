// What the sidebar and the search pop-up change: a calendar's visibility
// and the search itself. They go through the shared state's facade like
// every other view.
import { api } from '../lib/api.js';
import { app, loadInstances } from '../state/app.svelte.js';

// The row flips at once; only a saved change reloads the main view (a
// failure leaves the row as toggled until the next reload of the list).
export async function toggleCalendar(calendar) {
  const enabled = !calendar.enabled;
  const row = app.calendars.find((c) => c.id === calendar.id);
  if (row) row.enabled = enabled;
  try {
    await api.calendarUpdate(calendar.id, { enabled });
  } catch (e) {
    console.error('calendar_update:', e);
    return;
  }
  await loadInstances();
}

export const searchEvents = (q) => api.search(q);
