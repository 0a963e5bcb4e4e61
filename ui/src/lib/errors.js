// Command errors reach the page as one string; the account-adding commands
// and the sign-in put a short kind word and "|" before the message.
export function splitError(error) {
  const text = error == null ? '' : String(error);
  const bar = text.indexOf('|');
  if (bar >= 1 && bar <= 19) return [text.slice(0, bar), text.slice(bar + 1)];
  return ['other', text];
}
