import { mount } from 'svelte';
import './theme.css';
import App from './App.svelte';
import { connect, start } from './state/app.svelte.js';

// The backend answers the start-up's commands while the root view is being
// built (start() builds it once the shown range is asked for): neither
// needs the other until the answers arrive.
performance.mark('zc-script');
// The page is hidden until ui_ready shows the window, and draws no frame
// before: the start-up benchmark splits the time to the first paint there.
if (document.visibilityState === 'visible') performance.mark('zc-visible');
else {
  document.addEventListener('visibilitychange', () => performance.mark('zc-visible'), { once: true });
}
connect();
start(() => {
  mount(App, { target: document.getElementById('app') });
  performance.mark('zc-mounted');
});
