// The suite's applications, shared with the sibling applications: display
// name, accent ink, glyph of the own icon set, desktop entry and URL scheme.
export const SUITE_APPS = [
  { id: 'mail', name: 'Zumbrel Mail', accent: 'azul', glyph: 'mail', desktopId: 'com.ostrelsystems.mail.desktop', scheme: 'zentmail' },
  { id: 'calendar', name: 'Zumbrel Calendar', accent: 'indigo', glyph: 'calendar', desktopId: 'com.ostrelsystems.calendar.desktop', scheme: 'zentcal' },
  { id: 'note', name: 'Zumbrel Note', accent: 'ambar', glyph: 'note', desktopId: 'com.ostrelsystems.note.desktop', scheme: 'zentnote' },
  { id: 'talk', name: 'Zumbrel Talk', accent: 'verde', glyph: 'talk', desktopId: 'com.ostrelsystems.talk.desktop', scheme: 'zenttalk' },
  { id: 'dock', name: 'Zumbrel Dock', accent: 'gris', glyph: 'dock', desktopId: 'com.ostrelsystems.dock.desktop', scheme: null },
  { id: 'contacts', name: 'Zumbrel Contacts', accent: 'naranja', glyph: 'contacts', desktopId: 'com.ostrelsystems.contacts.desktop', scheme: 'zentcontacts' },
  { id: 'tasks', name: 'Zumbrel Tasks', accent: 'rojo', glyph: 'tasks', desktopId: 'com.ostrelsystems.tasks.desktop', scheme: 'zenttasks' },
  { id: 'files', name: 'Zumbrel Files', accent: 'marron', glyph: 'files', desktopId: 'com.ostrelsystems.files.desktop', scheme: null },
  { id: 'photos', name: 'Zumbrel Photos', accent: 'magenta', glyph: 'photos', desktopId: 'com.ostrelsystems.photos.desktop', scheme: null },
  { id: 'music', name: 'Zumbrel Music', accent: 'rojo', glyph: 'music', desktopId: 'com.ostrelsystems.music.desktop', scheme: null },
  { id: 'video', name: 'Zumbrel Video', accent: 'magenta', glyph: 'video', desktopId: 'com.ostrelsystems.video.desktop', scheme: null },
  { id: 'docs', name: 'Zumbrel Docs', accent: 'azul', glyph: 'docs', desktopId: 'com.ostrelsystems.docs.desktop', scheme: 'zentdocs' },
  { id: 'sheets', name: 'Zumbrel Sheets', accent: 'verde', glyph: 'sheets', desktopId: 'com.ostrelsystems.sheets.desktop', scheme: 'zentsheets' },
  { id: 'slides', name: 'Zumbrel Slides', accent: 'naranja', glyph: 'slides', desktopId: 'com.ostrelsystems.slides.desktop', scheme: 'zentslides' },
  { id: 'reader', name: 'Zumbrel Reader', accent: 'ambar', glyph: 'reader', desktopId: 'com.ostrelsystems.reader.desktop', scheme: null },
  { id: 'passwords', name: 'Zumbrel Passwords', accent: 'indigo', glyph: 'key', desktopId: 'com.ostrelsystems.passwords.desktop', scheme: null },
  { id: 'settings', name: 'Zumbrel Settings', accent: 'gris', glyph: 'gear', desktopId: 'com.ostrelsystems.settings.desktop', scheme: null },
];

export function suiteApp(id) {
  return SUITE_APPS.find((row) => row.id === id) ?? null;
}
