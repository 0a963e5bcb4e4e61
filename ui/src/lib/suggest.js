// The suggestion dialog's own rules: what it refuses before asking the
// backend, which text it shows for the backend's refusals, and the
// language the suggestion carries.

// 1 to 64 characters, "@", a domain with a dot, and a last label of at
// least 2 characters; none of them white space, "@", "<", ">" or ",".
// Checked on the trimmed value; the backend checks on its own as well.
const ADDRESS = /^[^\s@<>,]{1,64}@[^\s@<>,]+\.[^\s@<>,.]{2,}$/u;

export const isAddress = (email) => ADDRESS.test(email);

// The key of the message that stops a send, or null: the trimmed text must
// have 3 characters; a trimmed e-mail, when given, must be an address.
export function refusal(text, email) {
  if ([...text.trim()].length < 3) return 'sg_tooShort';
  const address = email.trim();
  if (address !== '' && !isAddress(address)) return 'sg_badEmail';
  return null;
}

// What a failed send shows: the two tokens as the dialog's own messages
// (`key`), anything else as it came (`text`).
export function failureMessage(error) {
  const text = String(error);
  if (text === 'bad_email') return { key: 'sg_badEmail' };
  if (text === 'too_short') return { key: 'sg_tooShort' };
  return { text };
}

// The `req` of `suggest_send`. Spanish of Spain travels as "es-ES"; every
// other language id as it is.
export function suggestionRequest(kind, text, email, lang) {
  const address = email.trim();
  return { kind, text: text.trim(), email: address === '' ? null : address, lang: lang === 'es' ? 'es-ES' : lang };
}
