import { mount } from 'svelte';
import './theme.css';
import App from './App.svelte';
import { connect, start } from './state/app.svelte.js';

// The backend starts answering the start-up's commands while the root view
// is still being built: neither needs the other until the answers arrive.
performance.mark('zc-script');
// The page is hidden until ui_ready shows the window, and draws no frame
// before: the start-up benchmark splits the time to the first paint there.
if (document.visibilityState === 'visible') performance.mark('zc-visible');
else {
  document.addEventListener('visibilitychange', () => performance.mark('zc-visible'), { once: true });
}
connect();
start();
mount(App, { target: document.getElementById('app') });
performance.mark('zc-mounted');
