// The event popover's arithmetic and texts that need no page: where the
// panel goes, the when line, the event's deep link and what it hands to
// the notes and mail applications.
import { addDays, parseLocal } from './dates.js';

export const PANEL_W = 340;
const MARGIN = 12;
const GAP = 10;
const ASSUMED_H = 300;

// The panel beside the anchor (the clicked item's left, right and top):
// to its right when that fits, else to its left, else over the anchor,
// clamped into the window; the top is kept below the head of the window
// and above its bottom (the bottom bound wins in a very low window). The
// bottom bound assumes a panel of 300 px; once the panel is drawn and
// measures more (guests, organizer, answers, four links), it is lifted so
// that its bottom edge stays inside the window too.
export function placePanel(anchor, width, height, panelHeight = 0) {
  let left = anchor.right + GAP;
  let side = 'left';
  if (left + PANEL_W > width - MARGIN) {
    left = anchor.left - PANEL_W - GAP;
    side = 'right';
  }
  if (left < MARGIN) left = Math.min(width - PANEL_W - MARGIN, Math.max(MARGIN, anchor.left + 20));
  let top = Math.min(Math.max(anchor.top - 8, 60), height - ASSUMED_H - MARGIN);
  if (panelHeight > ASSUMED_H && top + panelHeight > height - MARGIN) top = Math.max(MARGIN, height - MARGIN - panelHeight);
  return { left, top, origin: `${side} ${Math.max(0, anchor.top - top + 12)}px` };
}

// The recurrence id written in iCalendar value style, for links.
export function compactRid(rid) {
  if (!rid) return '';
  if (rid.kind === 'date') return rid.date.replaceAll('-', '');
  if (rid.kind === 'utc') return new Date(rid.at).toISOString().replace(/[-:]|\.\d+/g, '');
  return String(rid.local ?? '').replace(/[-:]/g, '').slice(0, 15);
}

export function deepLink(uid, rid) {
  const link = `zentcal://event/${encodeURIComponent(uid ?? '')}`;
  return rid ? `${link}?rid=${compactRid(rid)}` : link;
}

// The maker's web domain, whose /talk pages the talk application serves.
const TALK_WEB = /^https?:\/\/([a-z0-9-]+\.)*ostrelsystems\.com\/talk/i;

export function isTalkLink(link) {
  return typeof link === 'string' && (link.startsWith('zenttalk') || TALK_WEB.test(link));
}

// The when line: `f` holds the formatters (short date, time) and `allDay`,
// the translated all-day text. The last day of an all-day occurrence is the
// calendar day before its exclusive end date.
export function whenLine(inst, f) {
  if (inst.allDay && inst.startDate) {
    const first = parseLocal(inst.startDate);
    const last = inst.endDate ? addDays(parseLocal(inst.endDate), -1) : first;
    if (last > first) return `${f.shortDate(first)} – ${f.shortDate(last)}`;
    return `${f.shortDate(first)} · ${f.allDay}`;
  }
  const start = new Date(inst.start);
  return `${f.shortDate(start)} · ${f.time(start)} – ${f.time(new Date(inst.end))}`;
}

// The Markdown body of meeting notes: the date, the guests, a notes heading.
export function noteBody({ date, time, attendeesTitle, notesTitle, attendees }) {
  let body = `**${date} · ${time}**\n\n`;
  if (attendees.length > 0) {
    body += `${attendeesTitle}:\n${attendees.map((a) => `- ${a.name || a.email}`).join('\n')}\n\n`;
  }
  return `${body}## ${notesTitle}\n\n`;
}

// The guests to mail: everyone but the user's own addresses.
export function mailRecipients(attendees, myEmails) {
  const mine = new Set(myEmails.map((e) => e.toLowerCase()));
  return attendees.filter((a) => !mine.has(String(a.email).toLowerCase())).map((a) => ({ email: a.email, name: a.name }));
}

// What the sibling applications offer.
export function linkOffers(linkApps) {
  const offers = (app, action) => linkApps.some((a) => a.app === app && (a.actions ?? []).includes(action));
  return {
    notes: offers('note', 'note.create'),
    mail: offers('mail', 'mail.compose'),
    talk: linkApps.some((a) => a.app === 'talk'),
  };
}
