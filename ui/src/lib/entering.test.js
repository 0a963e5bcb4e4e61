// The dialogs' entry motion: started in a frame, taken away when it ends.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { entering } from './entering.js';

let frames;
beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
  vi.stubGlobal('cancelAnimationFrame', (id) => { frames[id - 1] = null; });
});
afterEach(() => vi.unstubAllGlobals());

const end = (target, type = 'animationend') => target.dispatchEvent(new Event(type, { bubbles: true }));

test('the motion starts in the next frame and goes once its own animation has ended', () => {
  const node = document.createElement('div');
  const child = node.appendChild(document.createElement('span'));
  entering(node);
  expect(node.dataset.entering).toBeUndefined();  // nothing animates before the page paints
  frames.forEach((fn) => fn?.());
  expect(node.dataset.entering).toBe('');
  end(child);  // a child's animation ending is not this one's
  expect(node.dataset.entering).toBe('');
  end(node);
  expect(node.dataset.entering).toBeUndefined();
});

test('a cancelled animation, or an element gone before its frame, leaves nothing behind', () => {
  const cancelled = document.createElement('div');
  entering(cancelled);
  frames.forEach((fn) => fn?.());
  end(cancelled, 'animationcancel');
  expect(cancelled.dataset.entering).toBeUndefined();

  frames = [];
  const gone = document.createElement('div');
  entering(gone).destroy();
  frames.forEach((fn) => fn?.());
  expect(gone.dataset.entering).toBeUndefined();
});
