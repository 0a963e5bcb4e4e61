// A month cell's occurrences as markup, for the month grid's
// (lib/monthgrid.js). `data-i` is an item's place in its cell's list, and
// `data-focus` names the occurrence, so that the focus and the selection's
// outline find it again once the grid is written anew.
import { html } from './escape.js';
import { itemMarks } from './layout.js';

// `shown` is the cell's list ({ inst } each); `inks(calendarId)` gives an
// item's ink and tint colours, `time(start)` a timed item's start as shown,
// `untitled` the title of an occurrence without one.
export function monthItemsMarkup(shown, { inks, time, untitled }) {
  let out = '';
  for (let i = 0; i < shown.length; i++) {
    const { inst } = shown[i];
    const marks = itemMarks(inst);
    const cls = `it${inst.allDay ? ' ad' : ''}${marks.tent ? ' tent' : ''}${marks.gone ? ' gone' : ''}`;
    const [ink, tint] = inks(inst.calendarId);
    const title = inst.summary == null ? '' : html` data-title="${inst.summary}"`;
    out += html`<button type="button" class="${cls}" data-i="${i}" data-focus="${occurrenceKey(inst)}"` + title
      + html` style="--ink: ${ink}; --tint: ${tint}"><span class="tm">${inst.allDay ? '' : time(inst.start)}</span>`
      + html`<span class="ti">${inst.summary || untitled}</span></button>`;
  }
  return out;
}

// The name of an occurrence's item among the drawn elements: its object
// and start.
export const occurrenceKey = (inst) => `o|${inst.objectId}|${inst.start}`;
