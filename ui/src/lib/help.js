// Addresses of the user guide on the maker's web site, in the interface
// language where the guide has that language.
export const GUIDE_SITE = 'https://ostrelsystems.com/';

// Topic id -> [English path, Spanish path].
export const HELP_TOPICS = {
  index: ['', ''],
  start: ['getting-started/', 'primeros-pasos/'],
  google: ['google-calendar/', 'google-calendar/'],
  microsoft: ['microsoft-365-and-outlook/', 'microsoft-365-y-outlook/'],
  icloud: ['icloud/', 'icloud/'],
  caldav: ['caldav-and-ics-links/', 'caldav-y-enlaces-ics/'],
  events: ['events-and-repeats/', 'eventos-y-repeticiones/'],
  invites: ['invitations/', 'invitaciones/'],
  trash: ['trash-and-undo/', 'papelera-y-deshacer/'],
  privacy: ['privacy/', 'privacidad/'],
  updates: ['updates-and-settings/', 'actualizaciones-y-ajustes/'],
};

const OWN_FOLDER = new Set(['fr', 'de', 'it', 'da', 'sv', 'pl', 'ro', 'ru', 'tr', 'hi', 'ja', 'ko', 'vi', 'id']);

// The site's folder for an interface language; empty for English and for
// languages the site does not have.
export function guideFolder(language) {
  const [primary = '', region = ''] = String(language ?? '').split(/[-_]/);
  const lang = primary.toLowerCase();
  const reg = region.toUpperCase();
  if (lang === 'es') return reg === 'MX' ? 'es-mx' : 'es';
  if (lang === 'pt') return reg === 'PT' ? 'pt-pt' : 'pt-br';
  if (lang === 'nb' || lang === 'no' || lang === 'nn') return 'no';
  if (lang === 'zh') return ['TW', 'HK', 'MO', 'HANT'].includes(reg) ? 'zh-hant' : 'zh-hans';
  return OWN_FOLDER.has(lang) ? lang : '';
}

export function helpUrl(language, topic = 'index', anchor = '') {
  const folder = guideFolder(language);
  const spanish = folder.startsWith('es');
  const paths = HELP_TOPICS[topic] ?? HELP_TOPICS.index;
  return GUIDE_SITE + (folder ? folder + '/' : '') + 'calendar/' + (spanish ? 'guia/' : 'guide/') +
    paths[spanish ? 1 : 0] + (anchor ? '#' + anchor : '');
}
