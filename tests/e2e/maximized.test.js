// A window saved maximised opens maximised, and closing it maximised keeps
// the saved un-maximised geometry. Maximising is the window manager's work,
// so this file runs one (Openbox) on its X server.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, close, windowShown, startWindowManager } = require('./harness');

let stopWindowManager;

before(async () => { stopWindowManager = await startWindowManager(); }, { timeout: 20000 });
after(async () => { if (stopWindowManager) await stopWindowManager(); });

test('saved maximised: opened maximised, the un-maximised geometry kept on close', { timeout: 60000 }, async () => {
  const window = { w: 1000, h: 700, x: 5, y: 5, maximized: true };
  const session = await launch({ settings: { window } });
  let state, ended;
  try {
    // The window manager reports the maximised state before the new size.
    state = await windowShown(session.driver, (s) => s.maximized && s.w > 1000 && s.h > 700, 'window shown maximised');
  } finally {
    ended = await close(session);
  }
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.equal(state.maximized, true);
  assert.deepEqual(ended.settings.window, window);
});
