// Focus rules of modal dialogs: where the focus lands when one opens, and
// how Tab cycles inside it.
const FOCUSABLE = 'button, input, textarea, select, a[href], [tabindex]';

// The enabled, focusable elements inside `root`, in document order.
export function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) =>
    !el.disabled && el.getAttribute('tabindex') !== '-1' && !el.closest('[hidden], [inert]') &&
    el.getAttribute('type') !== 'hidden');
}

// The first of: an element marked autofocus, the first field, the primary
// button, any button, else the dialog itself.
export function initialFocus(root) {
  const usable = (el) => el && !el.disabled;
  return [
    root.querySelector('[autofocus]'),
    [...root.querySelectorAll('input, textarea, select')].find(usable),
    [...root.querySelectorAll('button.primary')].find(usable),
    [...root.querySelectorAll('button')].find(usable),
  ].find(usable) ?? root;
}

// Where Tab (or Shift+Tab) goes from `current`, wrapping at both ends; null
// when there is nowhere to go but the dialog itself.
export function cycleFocus(root, current, backwards) {
  const list = focusables(root);
  if (list.length === 0) return null;
  const at = list.indexOf(current);
  if (at === -1) return backwards ? list[list.length - 1] : list[0];
  return list[(at + (backwards ? -1 : 1) + list.length) % list.length];
}

// The element under `root` whose `data-focus` is `name`. Views that write
// their markup anew name their focusable elements, so that the focus can
// follow an element to the one that replaced it.
export function findNamed(root, name) {
  for (const el of root.querySelectorAll('[data-focus]')) if (el.dataset.focus === name) return el;
  return null;
}

// Gives the focus back to `element`, where it was when a panel opened. The
// month grid writes its cells anew when the shown list changes (an answer
// given from the popover, a synchronisation), so an element no longer in
// the page is looked for as the one drawn now under the same name.
export function focusBack(element, doc = document) {
  if (!element) return;
  if (element.isConnected) {
    element.focus?.();
    return;
  }
  const name = element.dataset?.focus;
  if (name !== undefined) findNamed(doc, name)?.focus();
}
