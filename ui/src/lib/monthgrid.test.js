// The month grid's cells as markup: one a day, in order, each with its
// number, its items and its "+N more".
import { expect, test } from 'vitest';
import { daysFrom } from './layout.js';
import { monthGridMarkup } from './monthgrid.js';

const days = daysFrom(new Date(2026, 1, 23), 42);  // Mon 23 Feb … Sun 5 Apr
const inst = (summary) => ({ objectId: summary, start: '2026-03-02T09:00:00Z', calendarId: 'c', summary, allDay: false });
const opts = {
  month: 2,
  today: new Date(2026, 2, 11, 15, 30),
  fullDate: (d) => `full ${d.getDate()}/${d.getMonth() + 1}`,
  dayMonth: (d) => `<${d.getMonth() + 1}/${d.getDate()}>`,
  more: (n) => `+${n} "more"`,
  inks: () => ['var(--ink-azul)', 'var(--ink-azul-bg)'],
  time: () => '09:00',
  untitled: '(No title)',
};
const parse = (markup) => {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return [...box.children];
};

test('a cell a day: its place, date, number, the month\'s others dimmed and today marked', () => {
  const contents = days.map(() => ({ shown: [], more: 0 }));
  const cells = parse(monthGridMarkup(days, contents, opts));
  expect(cells).toHaveLength(42);
  expect(cells.map((c) => c.dataset.i)).toEqual(days.map((_, i) => String(i)));
  expect([cells[0].dataset.day, cells[41].dataset.day]).toEqual(['2026-02-23', '2026-04-05']);
  expect(cells.filter((c) => c.classList.contains('other')).map((c) => c.dataset.day))
    .toEqual(['2026-02-23', '2026-02-24', '2026-02-25', '2026-02-26', '2026-02-27', '2026-02-28',
      '2026-04-01', '2026-04-02', '2026-04-03', '2026-04-04', '2026-04-05']);
  expect(cells.filter((c) => c.querySelector('.num.today')).map((c) => c.dataset.day)).toEqual(['2026-03-11']);
  const num = (day) => cells.find((c) => c.dataset.day === day).querySelector('.num');
  expect([num('2026-03-02').textContent, num('2026-03-02').getAttribute('aria-label'), num('2026-03-02').dataset.focus])
    .toEqual(['2', 'full 2/3', 'n|2026-03-02']);
  // The first of a month says which: its text stays text.
  expect([num('2026-03-01').textContent, num('2026-03-01').children.length]).toEqual(['<3/1>', 0]);
});

test('a cell holds its items, then its "+N more" when some did not fit', () => {
  const contents = days.map(() => ({ shown: [], more: 0 }));
  contents[7] = { shown: [{ inst: inst('A') }, { inst: inst('B') }], more: 3 };
  contents[8] = { shown: [{ inst: inst('C') }], more: 0 };
  const cells = parse(monthGridMarkup(days, contents, opts));
  const kids = (i) => [...cells[i].querySelector('.items').children].map((el) => el.className + ' ' + el.textContent);
  expect(kids(7)).toEqual(['it 09:00A', 'it 09:00B', 'more +3 "more"']);
  expect(kids(8)).toEqual(['it 09:00C']);
  expect(kids(9)).toEqual([]);
  expect(cells[7].querySelector('.more').dataset.focus).toBe('m|2026-03-02');
});
