// A month cell's occurrences as one piece of markup. A month builds a few
// hundred of them at once, and as template blocks each cost its own
// effects, attribute writes and listeners: more than the rest of the
// switch to the month. The cell answers their clicks itself (`data-i` is
// an item's place in the cell's list) and marks the selected one on its
// element, so a selection never rebuilds them. `data-occ` names the
// occurrence, so that the focus can find it again once it is rebuilt.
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
    out += html`<button type="button" class="${cls}" data-i="${i}" data-occ="${occurrenceKey(inst)}"` + title
      + html` style="--ink: ${ink}; --tint: ${tint}"><span class="tm">${inst.allDay ? '' : time(inst.start)}</span>`
      + html`<span class="ti">${inst.summary || untitled}</span></button>`;
  }
  return out;
}

// The name of an occurrence among the drawn ones: its object and start.
export const occurrenceKey = (inst) => `${inst.objectId}|${inst.start}`;

// Whether two occurrences are the same one of the same object.
export const sameOccurrence = (a, b) => a != null && b != null && a.objectId === b.objectId && a.start === b.start;
