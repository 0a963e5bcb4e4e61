// Where the focus goes back when a panel closes.
import { afterEach, expect, test } from 'vitest';
import { findNamed, focusBack } from './focus.js';

const button = (occ) => {
  const b = document.createElement('button');
  if (occ !== undefined) b.dataset.focus = occ;
  return b;
};
afterEach(() => { document.body.replaceChildren(); });

test('an element still in the page gets the focus back', () => {
  const b = button('o1|s');
  document.body.append(button('o1|s'), b);
  focusBack(b);
  expect(document.activeElement).toBe(b);
});

test('an occurrence written anew is found again by its name, not by its place', () => {
  const gone = button('o2|s');
  const again = button('o2|s');
  document.body.append(button('o1|s'), again);
  focusBack(gone);
  expect(document.activeElement).toBe(again);
});

test('findNamed: the element of that name, or none', () => {
  const [a, b] = [button('n|2026-03-01'), button('m|2026-03-01')];
  document.body.append(a, b);
  expect([findNamed(document, 'm|2026-03-01'), findNamed(document, 'm|2026-03-02')]).toEqual([b, null]);
});

test('an element gone with nothing to stand for it leaves the focus alone', () => {
  const other = button();
  document.body.append(other);
  other.focus();
  focusBack(button());
  focusBack(button('o3|s'));
  focusBack(null);
  expect(document.activeElement).toBe(other);
});
