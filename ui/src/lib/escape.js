// The one way to build markup from text. Templates escape what they show;
// only where a translated sentence carries markup around outside text is
// HTML assembled, and then through `html`, whose output alone `{@html}`
// may take.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// A tagged template: the literal parts are ours and kept as written, every
// interpolated value is escaped.
export function html(strings, ...values) {
  let out = strings[0];
  values.forEach((value, i) => { out += escapeHtml(value) + strings[i + 1]; });
  return out;
}
