import { mount } from 'svelte';
import './theme.css';
import App from './App.svelte';
import { connect, start } from './state/app.svelte.js';

// The backend starts answering the start-up's commands while the root view
// is still being built: neither needs the other until the answers arrive.
performance.mark('zc-script');
connect();
start();
mount(App, { target: document.getElementById('app') });
performance.mark('zc-mounted');
