// The page's single-key shortcuts. `shortcutFor` decides; the root view
// does what the answer names.

function isEditable(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true ||
    el.getAttribute?.('contenteditable') === 'true';
}

const VIEW_KEYS = { d: 'day', w: 'week', m: 'month', a: 'agenda', i: 'invites' };
const STEP_VIEWS = ['day', 'week', 'month', 'agenda'];

// The action for a key-down: {do: "closePopover" | "newEvent" | "today"},
// {do: "step", by: ±1} or {do: "view", view}; null when the key is not
// ours here. `blocked` is true while the editor, the add-account dialog or
// the import preview is open: they own the keyboard then.
export function shortcutFor(event, { view, blocked }) {
  if (blocked || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (isEditable(event.target)) return null;
  const key = String(event.key ?? '').toLowerCase();
  if (key === 'escape') return { do: 'closePopover' };
  if (key === 'n') return { do: 'newEvent' };
  if (key === 't') return { do: 'today' };
  if (key === 'arrowleft' || key === 'arrowright') {
    return STEP_VIEWS.includes(view) ? { do: 'step', by: key === 'arrowleft' ? -1 : 1 } : null;
  }
  if (key in VIEW_KEYS) return { do: 'view', view: VIEW_KEYS[key] };
  return null;
}

// Ctrl or Cmd with one of the search field's keys, without Alt or Shift.
export function isSearchShortcut(event, keys = ['k']) {
  return Boolean(event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey &&
    keys.includes(String(event.key ?? '').toLowerCase());
}
