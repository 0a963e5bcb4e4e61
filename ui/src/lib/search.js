// Search as you type: waits for a quiet moment, asks the backend, and keeps
// only the answer of the newest query. Each started request takes a number
// from a counter; an answer is shown only while its number is still the
// newest, so an old query's slow answer never replaces what a later query
// found, and clearing the field (which also takes a number) is never undone
// by an answer still on its way.

export const MIN_QUERY = 2;
export const QUIET_MS = 140;
export const MAX_SHOWN = 8;

export const searchable = (query) => query.trim().length >= MIN_QUERY;

// `search(q)` returns a promise of results; `show(results)` receives each
// answer that is still wanted ([] for a cleared field or a failed search).
export function makeSearcher(search, show, { delay = QUIET_MS, timers = globalThis } = {}) {
  let latest = 0;
  let timer = null;
  function cancel() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  }
  return {
    query(text) {
      cancel();
      const mine = ++latest;
      if (!searchable(text)) {
        show([]);
        return;
      }
      timer = timers.setTimeout(async () => {
        timer = null;
        let results;
        try {
          results = await search(text);  // as typed: the backend trims for itself
        } catch (_) {
          results = [];
        }
        if (mine === latest) show(results ?? []);
      }, delay);
    },
    stop() {
      cancel();
      latest++;
    },
  };
}

// The order results are listed in: what is still to come (or under way)
// soonest first, then what is past, most recent first. The backend lists
// by first start, latest first, which would put a weekly meeting that began
// years ago under a one-off event of last month.
export function orderResults(results, now) {
  const at = (r) => new Date(r.start).getTime();
  const ahead = [];
  const past = [];
  for (const r of results) (new Date(r.end).getTime() >= now.getTime() ? ahead : past).push(r);
  ahead.sort((a, b) => at(a) - at(b));
  past.sort((a, b) => at(b) - at(a));
  return [...ahead, ...past].slice(0, MAX_SHOWN);
}
