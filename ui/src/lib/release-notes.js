// What changed in each released version, in the languages written so far.
// Plain text: line breaks are kept when shown, and nothing in it is read
// as mark-up.
export const RELEASE_NOTES = {
  '0.1.11': {
    en: 'Search now lists what is coming up first.\nHidden calendars stay hidden after a restart.\nThe settings page saves each choice at once.',
    'es-ES': 'La búsqueda muestra primero lo que está por venir.\nLos calendarios ocultos siguen ocultos al reiniciar.\nLos ajustes guardan cada cambio al momento.',
  },
};

// The notes of `version` in the language `lang`: Spanish of Spain is kept
// as es-ES; else the id itself; else the first entry of the same primary
// language; else English; else none.
export function releaseNotes(version, lang, table = RELEASE_NOTES) {
  const entry = table[version];
  if (!entry) return null;
  const wanted = lang === 'es' ? 'es-ES' : lang;
  if (entry[wanted]) return entry[wanted];
  if (entry[lang]) return entry[lang];
  const primary = String(lang).split('-')[0];
  const sibling = Object.keys(entry).find((tag) => tag.split('-')[0] === primary);
  if (sibling) return entry[sibling];
  return entry.en ?? null;
}
