// What a zentcal: link asks for: {kind: "new"}, {kind: "day", day} or
// {kind: "event", uid}; null for a link that asks for nothing we can do.
const DAY = /^\d{4}-\d{2}-\d{2}$/;
// Any web origin will do: the URL parser only needs one to read the path.
const PLACEHOLDER_ORIGIN = 'https://link.invalid/';

export function parseDeepLink(link, day) {
  if (typeof link !== 'string') return null;
  if (link.startsWith('zentcal://new')) return { kind: 'new' };
  if (link.startsWith('zentcal://day')) return typeof day === 'string' && DAY.test(day) ? { kind: 'day', day } : null;
  try {
    const url = new URL(link.replace('zentcal://', PLACEHOLDER_ORIGIN));
    const uid = decodeURIComponent(url.pathname.replace('/event/', ''));
    return uid ? { kind: 'event', uid } : null;
  } catch (_) {
    return null;  // not a URL, or a broken percent escape: nothing to open
  }
}
