// A month cell's items as markup: what the parsed markup holds, whatever
// the occurrences' texts.
import { describe, expect, test } from 'vitest';
import { monthItemsMarkup } from './monthitems.js';

const inst = (over) => ({ objectId: 'o1', start: '2026-03-02T09:00:00Z', calendarId: 'local:personal', summary: 'Standup',
  allDay: false, myPartstat: null, status: null, ...over });
const opts = {
  inks: (id) => (id === 'local:personal' ? ['var(--ink-verde)', 'var(--ink-verde-bg)'] : ['var(--ink-azul)', 'var(--ink-azul-bg)']),
  time: (start) => `t(${start.slice(11, 16)})`,
  untitled: '(No title)',
};
const parse = (markup) => {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return [...box.children];
};

describe('monthItemsMarkup', () => {
  test('one button an item, in order, with its place, title, inks, time and title text', () => {
    const items = parse(monthItemsMarkup([{ inst: inst() }, { inst: inst({ objectId: 'o2', calendarId: 'x', summary: 'Retro' }) }], opts));
    expect(items.map((b) => [b.tagName, b.type, b.dataset.i, b.dataset.focus, b.dataset.title, b.className])).toEqual([
      ['BUTTON', 'button', '0', 'o|o1|2026-03-02T09:00:00Z', 'Standup', 'it'],
      ['BUTTON', 'button', '1', 'o|o2|2026-03-02T09:00:00Z', 'Retro', 'it'],
    ]);
    expect(items[0].getAttribute('style')).toBe('--ink: var(--ink-verde); --tint: var(--ink-verde-bg)');
    expect(items[1].getAttribute('style')).toBe('--ink: var(--ink-azul); --tint: var(--ink-azul-bg)');
    expect([...items[0].children].map((s) => [s.className, s.textContent])).toEqual([['tm', 't(09:00)'], ['ti', 'Standup']]);
  });

  test.each([
    ['all-day: no time', { allDay: true }, 'it ad', ''],
    ['unanswered invitation', { myPartstat: 'needs-action' }, 'it tent', 't(09:00)'],
    ['declined', { myPartstat: 'declined' }, 'it gone', 't(09:00)'],
    ['cancelled all-day', { status: 'CANCELLED', allDay: true }, 'it ad gone', ''],
  ])('%s', (_, over, cls, time) => {
    const [item] = parse(monthItemsMarkup([{ inst: inst(over) }], opts));
    expect(item.className).toBe(cls);
    expect(item.querySelector('.tm').textContent).toBe(time);
  });

  test('texts stay text: markup, quotes and entities in a title or an ink', () => {
    const title = `<b onclick="x()">"Late" & 'show'</b><img src=x onerror=alert(1)>`;
    const hostile = { ...opts, inks: () => ['red" onclick="x()', '"><i>'] };
    const [item, ...rest] = parse(monthItemsMarkup([{ inst: inst({ summary: title }) }], hostile));
    expect(rest).toEqual([]);
    expect(item.dataset.title).toBe(title);
    expect(item.querySelector('.ti').textContent).toBe(title);
    expect(item.querySelectorAll('b, img, i').length).toBe(0);
    expect(item.getAttribute('onclick')).toBe(null);
    expect(item.getAttribute('style')).toBe('--ink: red" onclick="x(); --tint: "><i>');
  });

  test('an occurrence without a title shows the untitled text; a missing one has no data-title', () => {
    const [empty, missing] = parse(monthItemsMarkup([{ inst: inst({ summary: '' }) }, { inst: inst({ summary: undefined }) }], opts));
    expect([empty.dataset.title, empty.querySelector('.ti').textContent]).toEqual(['', '(No title)']);
    expect([missing.hasAttribute('data-title'), missing.querySelector('.ti').textContent]).toEqual([false, '(No title)']);
  });

  test('an empty cell has no markup', () => {
    expect(monthItemsMarkup([], opts)).toBe('');
  });
});
