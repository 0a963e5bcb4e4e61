// The toast list: at most three shown, the oldest dropped first; each one
// goes by itself after its display time (0 keeps it until it is closed).
// `holder.toasts` is the list, so the state module can hand over its
// reactive object and tests a plain one.
export const TOAST_MS = 5000;

export function makeToaster(holder, timers = globalThis) {
  let lastId = 0;
  const dismiss = (id) => {
    holder.toasts = holder.toasts.filter((t) => t.id !== id);
  };
  const toast = (text, options = {}) => {
    const id = ++lastId;
    const ms = options.ms ?? TOAST_MS;
    const entry = { id, text, ms, action: options.action ?? null };
    holder.toasts = [...holder.toasts.slice(-2), entry];
    if (ms > 0) timers.setTimeout(() => dismiss(id), ms);
    return id;
  };
  // The action runs, then the toast goes (it is not left for a second click).
  const act = (id) => {
    const entry = holder.toasts.find((t) => t.id === id);
    dismiss(id);
    entry?.action?.run();
  };
  return { toast, dismiss, act };
}
