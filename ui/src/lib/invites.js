// The invitations view's arithmetic, kept apart from the components so it
// can be checked without a page: which tab lists an invitation, where the
// clash timeline puts its bars and ticks, how a sentence with placeholders
// becomes pieces of text, and the lines of an import preview's drafts.

export const TABS = ['pending', 'responded', 'cancelled'];

// The three lists, in the backend's order. "dismissed" stored invitations
// count as answered; a cancelled one is only ever under cancelled.
export function splitTabs(invites) {
  const lists = { pending: [], responded: [], cancelled: [] };
  for (const inv of invites ?? []) {
    if (inv.cancelled === true) lists.cancelled.push(inv);
    else if (inv.state === 'pending') lists.pending.push(inv);
    else lists.responded.push(inv);
  }
  return lists;
}

const HOUR = 3600000;
const MINUTE = 60000;
const clamp = (x) => Math.min(100, Math.max(0, x));

// The clash timeline of an invitation [start, end) and its conflicts, all
// Date values: bars as {left, width} in percent and the hour ticks that are
// shown (strictly between 2 % and 98 %), each with its instant.
export function timeline(start, end, conflicts = []) {
  const origin = new Date(start);
  origin.setMinutes(0, 0, 0);
  if (start.getMinutes() === 0) origin.setTime(origin.getTime() - HOUR);
  const r = origin.getTime();
  const span = Math.max(3 * HOUR, end.getTime() - r + 90 * MINUTE);
  const pos = (x) => clamp(((x.getTime() - r) / span) * 100);
  const bar = (a, b) => ({ left: pos(a), width: Math.max(2, pos(b) - pos(a)) });
  const hours = span / HOUR;
  const step = Math.max(1, Math.round(hours / 3));
  const ticks = [];
  for (let k = 0; k <= Math.floor(hours); k += step) {
    const at = new Date(r + k * HOUR);
    const left = pos(at);
    if (left > 2 && left < 98) ticks.push({ at, left });
  }
  return {
    origin,
    span,
    invite: bar(start, end),
    conflicts: conflicts.map((c) => bar(new Date(c.start), new Date(c.end))),
    ticks,
  };
}

// A translated sentence cut at its {name} placeholders: text pieces and
// {slot: name} pieces, so a view can show the parts and the filled values
// as text (a value is never read as markup). A placeholder without a value
// stays as written.
export function fillParts(template, values) {
  const parts = [];
  const re = /\{(\w+)\}/g;
  let at = 0;
  for (let m = re.exec(template); m; m = re.exec(template)) {
    if (!Object.hasOwn(values, m[1])) continue;
    if (m.index > at) parts.push({ text: template.slice(at, m.index) });
    parts.push({ slot: m[1], text: String(values[m[1]] ?? '') });
    at = m.index + m[0].length;
  }
  if (at < template.length) parts.push({ text: template.slice(at) });
  return parts;
}

// The text key of an invitation's source line; null for an account's,
// whose line names the account and calendar.
export function sourceKey(source) {
  return { mail: 'via_mail', file: 'via_file', link: 'via_link' }[source] ?? null;
}

// What a stored invitation's answer needs: a reply to mail when the
// backend built one, else a plain confirmation.
export function replyPlan(outcome, mailInstalled) {
  if (outcome?.viaProvider === false && outcome.replyIcs && outcome.organizer) {
    return mailInstalled ? 'mail' : 'manual';
  }
  return 'plain';
}

// A draft's start text read as a local wall-clock time, without the
// browser's parser (which would take a zone-less text its own way).
export function draftStart(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})(?:[Tt](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(text ?? '');
  if (!m) return new Date(NaN);
  return new Date(+m[1], +m[2] - 1, +m[3], +(m[4] ?? 0), +(m[5] ?? 0), +(m[6] ?? 0));
}

// The line under a draft's title, as pieces joined by " · ": the date, the
// time unless all-day, the repeat mark, the location.
export function draftLine(draft, { date, time, repeats }) {
  const start = draftStart(draft.start);
  const parts = [date(start)];
  if (!draft.allDay) parts.push(time(start));
  if (draft.rrule) parts.push(repeats);
  if (draft.location) parts.push(draft.location);
  return parts.join(' · ');
}

// The calendar the import preview adds to: the user's own choice once made,
// else the default calendar whenever it names a writable one, else what
// was chosen before.
export function followDefault(current, touched, defaultId, writable) {
  if (touched) return current;
  return writable.some((c) => c.id === defaultId) ? defaultId : current;
}
