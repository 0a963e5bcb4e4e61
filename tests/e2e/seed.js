// Seeding a session's store through the engine's own commands, as the
// front end would: a command that must succeed, and a plain event draft.
'use strict';
const assert = require('node:assert/strict');
const { invoke } = require('./harness');

// The command's value; a failed command fails the test with its answer.
async function ok(driver, cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

function draft(summary, start, end, extra = {}) {
  return { calendarId: 'local:personal', summary, location: '', description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false, ...extra };
}

module.exports = { ok, draft };
