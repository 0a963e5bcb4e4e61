// The application state and the actions that change it; the only module
// that calls the backend.
import { api } from '../lib/api.js';

export const app = $state({
  ready: false,
});

// Start-up: once the page's state is loaded the main view renders and the
// backend is told, with `ui_ready`, to show the window and hand over what
// arrived before the page was there.
export async function start() {
  app.ready = true;
  await api.ready();
}
