// Benchmark of drawing a search answer, run from ui/ with
//   npx vitest bench --run tests/search_rows.bench.js
// Goal: each keystroke's results are on screen within 50 ms of the answer.
// The answer is the largest the backend gives (60 events, its cap, found in
// a store of any size); drawing it is replacing the eight
// rows shown. Two different answers are drawn in turn so that every
// iteration replaces all eight rows.
import { bench, describe } from 'vitest';
import { flushSync, mount } from 'svelte';
import Host from './fixtures/SearchRowsHost.svelte';

const now = new Date('2026-01-07T10:00:00Z');
const answer = (tag) => Array.from({ length: 60 }, (_, i) => {
  const start = new Date(now.getTime() + (i - 30) * 86400000 * 3);
  return { objectId: i + 1, calendarId: 'local:personal', summary: `${tag} meeting ${i}`, location: i % 2 ? 'Room 4' : '',
    allDay: i % 7 === 0, startDate: null, start: start.toISOString(), end: new Date(start.getTime() + 3600000).toISOString() };
});
const answers = [answer('Design'), answer('Budget')];

const target = document.createElement('div');
document.body.append(target);
const host = mount(Host, { target });
let turn = 0;

describe('search answer to rows', () => {
  bench('60 results, 8 rows drawn', () => {
    host.show(answers[turn++ % 2]);
    flushSync();
  });
});
