// The command facade: every view reaches the backend through these methods.
// Each returns the shell's promise, resolved with the command's JSON result
// or rejected with its error string.
import { invoke } from './bridge.js';

export const api = {
  ready: () => invoke('ui_ready'),
  appInfo: () => invoke('app_info'),
  vaultRetry: () => invoke('vault_retry'),
  settings: () => invoke('settings_get'),
  setSettings: (patch) => invoke('settings_set', { patch }),
  accounts: () => invoke('accounts'),
  calendarUpdate: (id, patch) => invoke('calendar_update', { id, patch }),
  instances: (from, to) => invoke('instances', { from: from.toISOString(), to: to.toISOString() }),
  detail: (objectId, rid) => invoke('detail', { objectId, rid }),
  create: (draft) => invoke('event_create', { draft }),
  update: (objectId, rid, scope, draft) => invoke('event_update', { objectId, rid, scope, draft }),
  remove: (objectId, rid, scope) => invoke('event_delete', { objectId, rid, scope }),
  undo: (journal) => invoke('undo', { journal }),
  trash: () => invoke('trash_list'),
  restore: (id) => invoke('trash_restore', { id }),
  search: (q) => invoke('search', { q }),
  invitations: (includeAnswered) => invoke('invitations', { includeAnswered }),
  respond: (inviteId, partstat, comment, addTo) => invoke('respond', { inviteId, partstat, comment, addTo }),
  respondEvent: (objectId, rid, partstat) => invoke('respond_event', { objectId, rid, partstat }),
  replyViaMail: (organizer, subject, body, ics) => invoke('reply_via_mail', { organizer, subject, body, ics }),
  dismissInvite: (inviteId) => invoke('dismiss_invite', { inviteId }),
  importText: (text, source) => invoke('import_ics_text', { text, source }),
  importFile: (path) => invoke('import_ics_file', { path }),
  importAdd: (drafts, calendarId) => invoke('import_add', { drafts, calendarId }),
  addCaldav: (kind, url, user, password, name) => invoke('add_caldav', { kind, url, user, password, name }),
  addIcs: (url, name) => invoke('add_ics', { url, name }),
  oauthStart: (kind, texts, loginHint) => invoke('oauth_start', { kind, texts, loginHint }),
  oauthCancel: () => invoke('oauth_cancel'),
  adminConsentUrl: (email) => invoke('admin_consent_url', { email }),
  addLocalCalendar: (name) => invoke('add_local_calendar', { name }),
  removeAccount: (id) => invoke('remove_account', { id }),
  setPassword: (id, password) => invoke('set_password', { id, password }),
  syncNow: (accountId) => invoke('sync_now', { accountId }),
  linkApps: () => invoke('link_apps'),
  linkOpen: (app) => invoke('link_open', { app }),
  linkPending: () => invoke('link_pending'),
  linkTake: (id) => invoke('link_take', { id }),
  sendToNote: (title, bodyMd, link, label) => invoke('send_to_note', { title, bodyMd, link, label }),
  mailAttendees: (to, subject, link) => invoke('mail_attendees', { to, subject, link }),
  openUrl: (url) => invoke('open_url', { url }),
  updateCheck: (lang) => invoke('update_check', { lang }),
  updateState: () => invoke('update_state'),
  updateInstall: () => invoke('update_install'),
  exportEvent: (objectId) => invoke('export_event', { objectId }),
  pick: (req) => invoke('pick_paths', { req }),
};

// The shell's own window controls, for the custom title bar.
export const windowControls = {
  minimize: () => invoke('plugin:window|minimize'),
  toggleMaximize: () => invoke('plugin:window|toggle_maximize'),
  isMaximized: () => invoke('plugin:window|is_maximized'),
  close: () => invoke('plugin:window|close'),
  // Answers whether the window now follows the pointer.
  startDragging: () => invoke('plugin:window|start_dragging'),
};
