// The month grid's 42 cells as one piece of markup. As components, each
// with its effects, attribute writes and listeners, they cost most of the
// switch to the month; written as text, the page's HTML parser builds them.
// The view answers their clicks (`data-i` is a cell's place in the grid),
// keeps the focus across a rewrite and draws the selection's outline.
import { html } from './escape.js';
import { localDate, sameDay } from './dates.js';
import { monthItemsMarkup } from './monthitems.js';

// `days` and `contents` (cellContent of each day) run in step; `month` is
// the month shown (the others' days are drawn dimmed) and `today` the
// page's now. `fullDate(day)` names a day for its button, `dayMonth(day)`
// is the number shown on a month's first day, `more(n)` the text of the
// button for n more; the rest goes to monthItemsMarkup.
export function monthGridMarkup(days, contents, { month, today, fullDate, dayMonth, more, ...items }) {
  let out = '';
  for (let i = 0; i < days.length; i++) {
    const day = days[i];
    const { shown, more: rest } = contents[i];
    const date = localDate(day);
    out += html`<div class="cell${day.getMonth() !== month ? ' other' : ''}" data-i="${i}" data-day="${date}">`
      + html`<button type="button" class="num${sameDay(day, today) ? ' today' : ''}" aria-label="${fullDate(day)}" data-focus="n|${date}">`
      + html`${day.getDate() === 1 ? dayMonth(day) : day.getDate()}</button><div class="items">`
      + monthItemsMarkup(shown, items)
      + (rest > 0 ? html`<button type="button" class="more" data-focus="m|${date}">${more(rest)}</button>` : '')
      + '</div></div>';
  }
  return out;
}
