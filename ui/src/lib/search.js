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

// The rows listed: the answer's first results, in the order the backend
// gave them.
export const shownResults = (results) => results.slice(0, MAX_SHOWN);
