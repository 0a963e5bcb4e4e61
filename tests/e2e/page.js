// What the sidebar and settings tests do on the page of one session:
// commands through the page's bridge, reading the DOM, backend events,
// waiting for animations, axe and screenshots.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const AxeBuilder = require('@axe-core/webdriverjs');
const { invoke, settled, until } = require('./harness');

const SHOTS = path.resolve(__dirname, '../../build/e2e-shots');

function pageOf(driver) {
  async function ok(cmd, args) {
    const answer = await invoke(driver, cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
    return answer.value;
  }

  const attr = (css, name) => driver.executeScript(
    `const el = document.querySelector(arguments[0]); return el ? el.getAttribute(arguments[1]) : null;`, css, name);
  const texts = (css) => driver.executeScript(
    'return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());', css);

  async function emit(name, payload) {
    assert.equal((await ok('e2e_emit_from_worker', { name, payload })).emitted, true);
  }

  async function quiet() {
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      // a spinner turns for ever: only the animations that end are awaited
      const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
      Promise.all(ending.map((a) => a.finished)).then(() => done(), () => done());`);
    await settled(driver);
  }

  async function axeClean(what) {
    const results = await new AxeBuilder(driver).setLegacyMode(true).analyze();
    assert.ok(results.passes.length > 0, 'axe ran its rules');
    const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], what);
  }

  async function shot(name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    // toasts of earlier steps would cover the picture
    await driver.executeScript("document.querySelectorAll('.toast button[aria-label=\"Close\"]').forEach((b) => b.click())");
    await settled(driver);
    fs.writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  }

  // axe and a picture `{name}-{theme}` of what is shown, in the dark theme
  // and then the light one, in which the session goes on.
  async function inBothThemes(name) {
    await quiet();
    for (const theme of ['dark', 'light']) {
      await emit('settings', { ...(await ok('settings_get')), theme });
      await until(async () => (await attr('html', 'data-theme')) === theme, theme);
      await quiet();
      await axeClean(`${name}, ${theme}`);
      await shot(`${name}-${theme}`);
    }
  }

  return { ok, attr, texts, emit, quiet, axeClean, shot, inBothThemes };
}

module.exports = { pageOf };
