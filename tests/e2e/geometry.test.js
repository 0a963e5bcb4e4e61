// The main window's geometry on the real window: created from the settings
// in the store, and what the close saves there. Each case is its own
// application run with its own data folder.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { launch, close, windowShown } = require('./harness');

// Runs the application with these stored settings; gives what GTK says of
// its window once shown, the screen's size in logical units, and the
// `window` setting stored when it has closed.
async function run(settings, env = {}) {
  const session = await launch({ settings, env });
  let state, screen, ended;
  try {
    state = await windowShown(session.driver);
    screen = await session.driver.executeScript('return [screen.width, screen.height]');
  } finally {
    ended = await close(session);
  }
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  return { state, screen, saved: ended.settings.window };
}

const centred = (screen, w, h) => ({ x: (screen[0] - w) / 2, y: (screen[1] - h) / 2 });

test('first start: the default size, centred; the close saves it', { timeout: 60000 }, async () => {
  const { state, screen, saved } = await run(undefined);
  assert.deepEqual([state.w, state.h], [1360, 860]);
  const c = centred(screen, 1360, 860);
  assert.deepEqual([state.x, state.y], [c.x, c.y]);
  assert.deepEqual(saved, { maximized: false, x: c.x, y: c.y, w: 1360, h: 860 });
});

test('a saved geometry is restored and saved again on close', { timeout: 60000 }, async () => {
  const { state, saved } = await run({ window: { w: 1000, h: 700, x: 5, y: 5, maximized: false } });
  assert.deepEqual([state.w, state.h, state.x, state.y], [1000, 700, 5, 5]);
  assert.deepEqual(saved, { w: 1000, h: 700, x: 5, y: 5, maximized: false });
});

test('too small or partial saved geometry gives the default, centred', { timeout: 120000 }, async () => {
  const rows = [
    ['width below 700', { w: 699, h: 900, x: 10, y: 10 }],
    ['no position', { w: 800, h: 600 }],
    ['a number as text', { w: '1000', h: 700, x: 5, y: 5 }],
  ];
  for (const [name, window] of rows) {
    const { state, screen } = await run({ window });
    const c = centred(screen, 1360, 860);
    assert.deepEqual([state.w, state.h, state.x, state.y], [1360, 860, c.x, c.y], name);
  }
});

test('the minimum inner size holds over a smaller saved one', { timeout: 60000 }, async () => {
  const { state } = await run({ window: { w: 700, h: 480, x: 0, y: 0 } });
  assert.deepEqual([state.w, state.h], [820, 540]);
});

test('title bar and theme settings shape decorations and background', { timeout: 120000 }, async () => {
  const rows = [
    [{ titlebar: 'integrated', theme: 'dark' }, false, '#121418FF'],
    [{ titlebar: 'auto', theme: 'Dark' }, true, '#F4F2EFFF'],
    [{ titlebar: 1, theme: 'light' }, true, '#F4F2EFFF'],
  ];
  for (const [settings, decorated, background] of rows) {
    const { state } = await run(settings);
    assert.deepEqual([state.decorated, state.background], [decorated, background], JSON.stringify(settings));
  }
});

test('at scale 2 the geometry is kept in logical units', { timeout: 60000 }, async () => {
  const { state, saved } = await run({ window: { w: 1000, h: 800, x: 0, y: 0 } }, { GDK_SCALE: '2' });
  assert.equal(state.scale, 2);
  assert.deepEqual([state.w, state.h], [1000, 800]);
  // 2000 x 1600 physical pixels are saved as 1000 x 800.
  assert.deepEqual(saved, { w: 1000, h: 800, x: 0, y: 0, maximized: false });
});
