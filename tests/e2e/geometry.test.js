// The main window's geometry on the real window: created from the saved
// settings, and what is saved when it closes. Each case is its own
// application run.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, close, invoke, until } = require('./harness');

// Runs the window with these settings; gives what GTK says of it once shown,
// the screen's size in logical units, and the geometry saved on close.
async function run(settings, env = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-geometry-'));
  const saveTo = path.join(dir, 'window.json');
  try {
    const session = await launch({ args: [`--settings=${JSON.stringify(settings)}`, `--save-geometry=${saveTo}`], env });
    let state, screen;
    try {
      state = await until(async () => {
        const answer = await invoke(session.driver, 'window_state');
        return answer.ok && answer.value.visible && answer.value;
      }, 'window shown');
      screen = await session.driver.executeScript('return [screen.width, screen.height]');
    } finally {
      const ended = await close(session);
      assert.ok(ended.exitedCleanly, `the application did not end cleanly:\n${session.output}`);
    }
    return { state, screen, saved: JSON.parse(fs.readFileSync(saveTo, 'utf8')) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const centred = (screen, w, h) => ({ x: (screen[0] - w) / 2, y: (screen[1] - h) / 2 });

test('first start: the default size, centred; the close saves it', { timeout: 60000 }, async () => {
  const { state, screen, saved } = await run({});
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
