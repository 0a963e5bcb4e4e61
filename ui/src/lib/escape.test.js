import { expect, test } from 'vitest';
import { escapeHtml, html } from './escape.js';

test('every markup character is replaced', () => {
  expect(escapeHtml(`a&b<c>d"e'f`)).toBe('a&amp;b&lt;c&gt;d&quot;e&#39;f');
  expect(escapeHtml(null)).toBe('');
});

test('an event title carrying an image with a handler stays text', () => {
  const title = '<img src=x onerror="window.__pwned = 1">';
  const box = document.createElement('div');
  box.innerHTML = html`Clashes with <b>${title}</b> at ${'"10:00"'}`;
  expect(box.querySelector('img')).toBeNull();
  expect(box.querySelector('b').textContent).toBe(title);
  expect(box.textContent).toBe(`Clashes with ${title} at "10:00"`);
});
