// The sidebar's calendar groups: one per account that has calendars, remote
// accounts first, then this computer, then every subscription merged into
// one last group without an account.

const rank = (account) => (account.id === 'local' ? 2 : account.kind === 'ics' ? 3 : 1);

export function calendarGroups(accounts, calendars) {
  const groups = [];
  for (const account of accounts) {
    const own = calendars.filter((c) => c.accountId === account.id);
    if (own.length > 0) groups.push({ account, calendars: own });
  }
  groups.sort((a, b) => rank(a.account) - rank(b.account) || (a.account.position ?? 0) - (b.account.position ?? 0));
  const feeds = groups.filter((g) => g.account.kind === 'ics');
  const shown = groups.filter((g) => g.account.kind !== 'ics');
  if (feeds.length > 0) shown.push({ account: null, calendars: feeds.flatMap((g) => g.calendars) });
  return shown;
}

// A CalDAV server's name from its address ("dav.example.com" → "Example"),
// or null when the address does not parse.
export function caldavHostName(url) {
  let host;
  try {
    host = new URL(url).hostname;
  } catch (_) {
    return null;
  }
  if (!host) return null;
  const name = host.replace(/^(www|cloud|dav|caldav)\./, '').split('.')[0];
  return name ? name.charAt(0).toUpperCase() + name.slice(1) : null;
}
