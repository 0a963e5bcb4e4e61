// The transport between the page and the native shell.
//
// Commands: the page posts {cmd, args} as JSON text to the shell's `invoke`
// message handler, whose promise settles with the JSON text
// {"ok": true, "value": ...} or {"ok": false, "error": "..."}; `invoke`
// turns that into a promise resolved with the value or rejected with the
// error string.
//
// Events: the shell calls window.__zentcalEvent(name, payload) on the main
// thread; each one is re-dispatched as the DOM event `zentcal:<name>`, so any
// number of listeners can subscribe and unsubscribe independently.

const EVENT_PREFIX = 'zentcal:';

export async function invoke(cmd, args = {}) {
  const handler = window.webkit?.messageHandlers?.invoke;
  if (!handler) throw 'no native shell';
  const answer = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
  if (answer.ok) return answer.value;
  throw answer.error;
}

// Subscribes to a backend event; returns the function that unsubscribes.
export function listen(name, callback) {
  const handler = (e) => callback(e.detail);
  window.addEventListener(EVENT_PREFIX + name, handler);
  return () => window.removeEventListener(EVENT_PREFIX + name, handler);
}

window.__zentcalEvent = (name, payload) => {
  window.dispatchEvent(new CustomEvent(EVENT_PREFIX + name, { detail: payload }));
};
