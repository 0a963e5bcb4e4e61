// The loaded ranges of occurrences kept for the navigation most likely to
// come next (the neighbouring weeks and months, the other views of the
// cursor's day), so a switch or a step shows its range without waiting for
// the backend. Only what the backend answered is kept, a few ranges at most,
// the least recently used going first; `clear` drops everything once the
// data may have changed, and an answer to a request made before it is then
// never kept.
export function makeRangeCache(load, limit = 8) {
  const entries = new Map();  // key -> {promise, value?}, oldest use first
  const keyOf = (from, to) => `${from.getTime()}|${to.getTime()}`;

  function touch(key, entry) {
    entries.delete(key);
    entries.set(key, entry);
    while (entries.size > limit) entries.delete(entries.keys().next().value);
  }

  // The answer for [from, to): the kept one, the one on its way, or a new
  // request.
  function get(from, to) {
    const key = keyOf(from, to);
    const kept = entries.get(key);
    if (kept) {
      touch(key, kept);
      return kept.promise;
    }
    const entry = {};
    entry.promise = Promise.resolve(load(from, to)).then(
      (value) => {
        entry.value = value;
        return value;
      },
      (e) => {
        if (entries.get(key) === entry) entries.delete(key);  // a failure is asked again next time
        throw e;
      });
    touch(key, entry);
    return entry.promise;
  }

  // The answer for [from, to) when it has already come, else undefined.
  function peek(from, to) {
    const key = keyOf(from, to);
    const kept = entries.get(key);
    if (!kept || !('value' in kept)) return undefined;
    touch(key, kept);
    return kept.value;
  }

  const clear = () => entries.clear();
  return { get, peek, clear, get size() { return entries.size; } };
}
