// The application state and the actions that change it. The modules of
// src/state/ are the only ones that call the backend (through the `api`
// facade): this one holds the state object, start-up and the shared
// actions; calendars.js, settings.js and invites.js hold those of their
// views. Views read `app` and call the actions.
//
// Page states: loading (`ready` false: only the frame is drawn) → ready
// (the main view renders and `ui_ready` has been sent), for the page's
// life. A reload of the page starts from loading again.
import { api, windowControls } from '../lib/api.js';
import { listen } from '../lib/bridge.js';
import { makeClock } from '../lib/clock.js';
import { addDays, localDateTime, localeWeekStart, parseLocal, startOfDay } from '../lib/dates.js';
import { parseDeepLink } from '../lib/deeplink.js';
import { helpUrl } from '../lib/help.js';
import { CALENDAR_VIEWS, dayJumpView, eventJumpView, likelyNext, stepCursor, viewRange as rangeOf } from '../lib/range.js';
import { loadedBuckets, monthDays } from '../lib/layout.js';
import { loadedStartDates } from '../lib/minimonth.js';
import { makeRangeCache } from '../lib/rangecache.js';
import { makeToaster } from '../lib/toasts.js';
import { applyLanguage, fmtDayMonthShort, fmtTime, fmtWeekdayDayMonth, resolveLanguage, t } from '../i18n/i18n.svelte.js';
import { deepLink, mailRecipients, noteBody } from '../lib/popover.js';

const clock = makeClock();

export const app = $state({
  info: null,
  settings: {},
  accounts: [],
  calendars: [],
  defaultCalendar: 'local:personal',
  myEmails: [],
  view: 'week',
  cursor: startOfDay(clock.now()),
  instances: [],
  invites: [],
  syncing: false,
  selected: null,
  editor: null,
  connect: false,
  suggest: false,
  importPreview: null,
  linkApps: [],
  weekStart: 1,
  now: clock.now(),
  ready: false,
  update: { state: 'idle' },
  // The shell's own: the vault banner, the title bar's maximise button
  // and the toast stack.
  vaultLocked: false,
  vaultRetrying: false,
  maximized: false,
  toasts: [],
});

// The interface language the page shows, as resolved from the settings.
let language = 'en';
let instanceRequest = 0;
let announcedVersion = null;

const toaster = makeToaster(app);
export const toast = toaster.toast;
export const dismissToast = toaster.dismiss;
export const runToastAction = toaster.act;

export const clockNow = () => clock.now();

// An empty ink counts as `azul`.
export function inkColor(ink, background = false) {
  return `var(--ink-${ink || 'azul'}${background ? '-bg' : ''})`;
}

export const calendarById = (id) => app.calendars.find((c) => c.id === id);
export const accountById = (id) => app.accounts.find((a) => a.id === id);

export function viewRange(view = app.view, cursor = app.cursor) {
  return rangeOf(view, cursor, { workWeek: app.settings.workWeek, weekStart: app.weekStart });
}

// A loaded list is only ever replaced whole, so it is kept out of the
// state's deep proxy: the state proxies only arrays whose prototype is
// Array.prototype. Reading a month of 2,000 occurrences through proxies
// made bucketing them by day ten times slower (25 ms instead of 2).
class LoadedList extends Array {}
const asLoadedList = (list) => (Array.isArray(list) ? Object.setPrototypeOf(list, LoadedList.prototype) : list);

// The ranges loaded ahead of the user (lib/rangecache.js), dropped with
// every reload: whatever changed the data may have changed them.
const loaded = makeRangeCache((from, to) => api.instances(from, to).then(asLoadedList));
let ahead = null;
// Set by the first navigation: many starts are a glance at the week, and
// ranges loaded ahead of one would only hold memory in both processes.
let navigated = false;

// Once a view has painted its range, the ranges of likelyNext are loaded
// one after the other (each asked after the previous answer, so the
// backend never has more than one of them at a time); any navigation or
// reload starts the round again from its own view.
function loadAhead() {
  if (!navigated) return;
  const round = {};
  ahead = round;
  const queue = likelyNext(app.view, app.cursor).map(([view, cursor]) => [view, viewRange(view, cursor)]);
  const next = () => {
    if (ahead !== round || queue.length === 0) return;
    const [view, [from, to]] = queue.shift();
    // A range that failed is asked again when it is shown.
    loaded.get(from, to).then((list) => prepareAhead(view, from, list), () => {}).finally(() => setTimeout(next, 0));
  };
  afterPaint(next);
}

// What the page works out from a list when a view shows it, worked out as
// the list comes in ahead, while the shown view stands still: the mini
// month's dots and, for a month, its days' buckets. Both are kept with the
// list (and go with it), so the switch to it has only its markup to build.
function prepareAhead(view, from, list) {
  loadedStartDates(list);
  if (view === 'month') loadedBuckets(list, monthDays(from));
}

// After the frame that paints the current update (two animation frames).
function afterPaint(work) {
  const frame = globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 16));
  frame(() => frame(() => setTimeout(work, 0)));
}

function instancesRange() {
  return app.view === 'invites' || app.view === 'settings' ? viewRange('week') : viewRange();
}

// A range already loaded is shown at once, in the same update as the
// navigation that asked for it, so the view is built once, with its data.
export async function loadInstances() {
  const mine = ++instanceRequest;
  const [from, to] = instancesRange();
  const kept = loaded.peek(from, to);
  if (kept) {
    app.instances = kept;
    loadAhead();
    return;
  }
  try {
    const list = await loaded.get(from, to);
    if (mine !== instanceRequest) return;  // a later request overtook this one
    app.instances = list;
    loadAhead();
  } catch (e) {
    console.error('instances:', e);
  }
}

// Forgets every range loaded ahead; the next load of each asks the backend.
export const dropLoadedRanges = () => loaded.clear();

// The shown range again from the backend, and none of those loaded ahead.
export function reloadInstances() {
  dropLoadedRanges();
  return loadInstances();
}

export async function loadAccounts() {
  const result = await api.accounts();
  app.accounts = result.accounts ?? [];
  app.calendars = result.calendars ?? [];
  app.defaultCalendar = result.defaultCalendar ?? 'local:personal';
  app.myEmails = result.myEmails ?? [];
}

export async function loadInvites() {
  try {
    app.invites = await api.invitations(true);
  } catch (e) {
    console.error('invitations:', e);
  }
}

export const pendingInviteCount = () => app.invites.filter((i) => i.state === 'pending' && i.cancelled !== true).length;

export async function reloadAll() {
  await Promise.all([loadAccounts(), reloadInstances(), loadInvites()]);
}

// Resolves once the page shows the settings' language (its table may have
// to be loaded first).
export function applySettings(settings) {
  app.settings = settings ?? {};
  const s = app.settings;
  const systemLangs = app.info?.systemLangs ?? [];
  language = resolveLanguage(s.language ?? 'system', systemLangs, [...(globalThis.navigator?.languages ?? [])]);
  const shown = applyLanguage(language, s.timeFormat ?? 'auto');
  const locale = language === 'es' ? 'es-ES' : language;
  const weekStart = s.weekStart === 'auto' || s.weekStart == null ? localeWeekStart(locale) : Number(s.weekStart);
  // Another week start moves the month grid's range: its new last days
  // would stay empty until the next navigation.
  const reload = app.ready && weekStart !== app.weekStart;
  app.weekStart = weekStart;
  if (reload) loadInstances();
  const root = document.documentElement;
  if (s.theme === 'light' || s.theme === 'dark') root.dataset.theme = s.theme;
  else delete root.dataset.theme;
  root.dataset.reduceMotion = s.reduceMotion === true ? 'true' : 'false';
  // Written after the requests of this turn have gone out: the write
  // refreshes the agenda file before it answers, and at a first start the
  // week's listing would otherwise queue behind it.
  if (s.uiLang !== language) {
    const shownLanguage = language;
    setTimeout(() => api.setSettings({ uiLang: shownLanguage }).catch(() => {}), 0);
  }
  return shown;
}

export function closePopover() {
  app.selected = null;
}

export function setView(view) {
  if (view === app.view) return;
  navigated = true;
  app.view = view;
  closePopover();
  loadInstances();
}

export function stepView(direction) {
  navigated = true;
  app.cursor = stepCursor(app.view, app.cursor, direction);
  closePopover();
  loadInstances();
}

export function goToday() {
  navigated = true;
  app.cursor = startOfDay(clock.now());
  loadInstances();
}

export function goToDate(date, view) {
  navigated = true;
  app.cursor = startOfDay(date);
  if (view) app.view = view;
  closePopover();
  loadInstances();
}

export function newDraft(start, end, allDay = false) {
  const s = app.settings;
  const duration = s.defaultDuration ?? 60;
  const alarm = s.defaultAlarm ?? 10;
  return {
    calendarId: app.defaultCalendar,
    summary: '',
    location: '',
    description: '',
    allDay,
    start: localDateTime(start),
    // An all-day draft's end is its last day, inclusive.
    end: allDay ? localDateTime(end && end > start ? end : start)
      : localDateTime(end ?? new Date(start.getTime() + duration * 60000)),
    tzid: null,
    rrule: null,
    alarms: alarm >= 0 ? [alarm] : [],
    attendees: [],
    free: false,
  };
}

// Without a start: the cursor's day at the next whole hour of the page
// clock (23:30 gives midnight of the next day).
export function openNewEvent(start, end, allDay = false, extra = {}) {
  if (!start) {
    const hour = clock.now().getHours() + 1;
    start = new Date(app.cursor.getFullYear(), app.cursor.getMonth(), app.cursor.getDate(), hour, 0);
  }
  closePopover();
  app.editor = { mode: 'new', draft: newDraft(start, end, allDay), ...extra };
  loadAccounts().catch(() => {});
  return app.editor;
}

export async function openEditor(instance) {
  const detail = await api.detail(instance.objectId, instance.recurrenceId);
  closePopover();
  app.editor = {
    mode: 'edit',
    draft: detail.draft,
    objectId: detail.objectId,
    rid: instance.recurrenceId ?? detail.recurrenceId,
    recurring: detail.recurring,
    readonly: detail.readonly,
    seriesLimited: detail.seriesLimited,
  };
}

export function showUndoToast(text, journal) {
  return toast(text, { ms: 6000, action: { label: t('undo'), run: () => api.undo(journal).then(reloadAll) } });
}

// The new times are wall-clock times of the local zone (tzid null), so the
// moved event keeps exactly the instants the drag showed.
export async function moveInstance(instance, start, end, scope) {
  const detail = await api.detail(instance.objectId, instance.recurrenceId);
  const draft = {
    ...detail.draft,
    start: localDateTime(start),
    end: localDateTime(instance.allDay ? addDays(end, -1) : end),
    tzid: null,
  };
  const journal = await api.update(instance.objectId, instance.recurrenceId, scope, draft);
  // The move is saved: a failed reload must not take its Undo away.
  await reloadAll().catch((e) => console.error('reload:', e));
  showUndoToast(t('toast_moved'), journal);
}

// Whether "this and following" can be offered for an occurrence: not when
// its calendar keeps the series as separate occurrences (seriesLimited).
export async function canSplitSeries(instance) {
  const detail = await api.detail(instance.objectId, instance.recurrenceId);
  return detail.seriesLimited !== true;
}

const PROVIDER_NAMES = { google: 'Google', microsoft: 'Microsoft 365', icloud: 'iCloud', fastmail: 'Fastmail', caldav: 'CalDAV' };

export function providerLabel(account) {
  const kind = account?.kind;
  if (kind in PROVIDER_NAMES) return PROVIDER_NAMES[kind];
  if (kind === 'ics') return t('subscription');
  if (kind === 'local') return t('this_computer');
  return '';
}

export function calendarName(calendar) {
  if (!calendar) return '';
  if (calendar.accountId === 'local' && !calendar.name) return t('personal');
  return calendar.name;
}

export function calendarLabel(calendar, account) {
  const name = calendarName(calendar);
  let label = `${name} · ${providerLabel(account)}`;
  if (account?.email && account.email !== name && account.id !== 'local') label += ` (${account.email})`;
  return label;
}

const BADGES = { google: 'G', microsoft: 'M', icloud: 'iC', caldav: 'D', fastmail: 'D', ics: 'ics', local: '+' };
export const accountBadge = (kind) => BADGES[kind] ?? '·';

export function openHelp(topic = 'index') {
  api.openUrl(helpUrl(language, topic)).catch(() => {});
}

export async function syncNow() {
  app.syncing = true;
  try {
    await api.syncNow(null);
  } finally {
    app.syncing = false;
  }
  await reloadAll();
}

export async function retryVault() {
  app.vaultRetrying = true;
  try {
    app.vaultLocked = await api.vaultRetry();
    if (app.vaultLocked) toast(t('vault_still_locked'));
  } catch (e) {
    toast(String(e));
  } finally {
    app.vaultRetrying = false;
  }
}

export async function openApp(id) {
  try {
    await api.linkOpen(id);
  } catch (e) {
    toast(String(e));
  }
}

export async function refreshMaximized() {
  app.maximized = await windowControls.isMaximized().catch(() => false);
}

// The custom title bar's window buttons. Closing asks the window to close,
// so the backend stores its geometry on the way out.
export const minimizeWindow = () => windowControls.minimize().catch(() => {});
export const toggleMaximized = () => windowControls.toggleMaximize().then(refreshMaximized, () => {});
export const closeWindow = () => windowControls.close().catch(() => {});
// A press on the title bar's empty space moves the window (with the
// system's title bar too: the page's bar is a drag region either way).
export const dragWindow = () => windowControls.startDragging().catch(() => false);

// --- what the backend pushes -------------------------------------------

// The drafts stay out of the state's deep proxy, as the loaded lists do:
// a file of a thousand events would otherwise be proxied draft by draft
// (with each one's source) before the dialog could show a row.
export function openImportPreview(drafts, from) {
  app.importPreview = { drafts: asLoadedList(drafts ?? []), from };
}

export function showImport(preview, from) {
  if (!preview) return;
  if (preview.kind === 'invite') {
    setView('invites');
    loadInvites();
  } else if (preview.kind === 'events' && preview.events?.length > 0) {
    openImportPreview(preview.events, from);
  } else if (preview.kind === 'cancel') {
    toast(t('import_cancelled'));
    loadInvites();
  }
}

// A proposal's instants become wall-clock times of the local zone (tzid
// null): the draft's texts then denote exactly the proposed instants.
export async function handleSiblingRequest(id) {
  const request = await api.linkTake(id);
  if (!request) return;
  if (request.kind === 'import') {
    showImport(request.preview, request.fromApp);
    return;
  }
  if (request.kind !== 'create') return;
  const p = request.payload ?? {};
  const read = (text) => (p.all_day ? parseLocal(text) : new Date(text));
  const start = read(p.start);
  let end = p.end ? read(p.end) : undefined;
  // A proposed all-day range ends on an exclusive date, the draft on its
  // last day; an end on or before the start leaves one day.
  if (end && p.all_day) end = addDays(end, -1);
  const editor = openNewEvent(start, end, p.all_day === true, { fromApp: request.fromApp, unverified: !request.verified });
  editor.draft.summary = p.title ?? '';
  editor.draft.location = p.location ?? '';
  editor.draft.description = [p.description, p.url].filter((x) => x).join('\n\n');
  editor.draft.attendees = (p.attendees ?? []).map((a) => ({
    email: a.email, name: a.name ?? '', partstat: 'needs-action', role: 'REQ-PARTICIPANT', rsvp: true,
  }));
}

// Shows an occurrence's day (month and agenda stay, else the week) and,
// once that view has been drawn, opens the editor on it.
function jumpToInstance(instance, editorDelayMs) {
  goToDate(new Date(instance.start), eventJumpView(app.view));
  setTimeout(() => openEditor(instance).catch(() => {}), editorDelayMs);
}

// A result picked in the title bar's search (the bar clears its field).
export function openSearchResult(instance) {
  jumpToInstance(instance, 200);
}

export async function openDeepLink(link, day) {
  const target = parseDeepLink(link, day);
  if (!target) return;
  if (target.kind === 'new') {
    openNewEvent();
  } else if (target.kind === 'day') {
    goToDate(parseLocal(target.day), dayJumpView(app.view, app.settings.defaultView));
  } else {
    try {
      const found = (await api.search(target.uid)).find((r) => r.uid === target.uid);
      if (found) jumpToInstance(found, 250);
    } catch (_) { /* a link to an event that cannot be found does nothing */ }
  }
}

export function announceUpdate(state) {
  app.update = state;
  if (state?.state !== 'available' || state.version === announcedVersion || app.view === 'settings') return;
  announcedVersion = state.version;
  toast(t('upd_toast', { v: state.version }), { ms: 12000, action: { label: t('upd_see'), run: () => setView('settings') } });
}

// Subscribes to the nine events and starts the clock; `disconnect` undoes
// both.
let connection = null;

export function connect() {
  disconnect();
  const offs = [
    listen('changed', () => { reloadAll().catch((e) => console.error('reload:', e)); }),
    listen('vault', (p) => {
      app.vaultLocked = p?.locked === true;
      if (!app.vaultLocked) loadAccounts().catch(() => {});
    }),
    listen('sync', (p) => {
      app.syncing = p?.state === 'running';
      if (p?.state === 'idle') loadAccounts().catch(() => {});
    }),
    listen('link', (p) => { handleSiblingRequest(p?.id).catch(() => {}); }),
    listen('open-link', (p) => { openDeepLink(p?.link, p?.day); }),
    listen('import', (p) => showImport(p?.preview)),
    listen('settings', (p) => applySettings(p)),
    listen('update', (p) => announceUpdate(p)),
    listen('reminder', (p) => { toast(p?.summary ?? '', { ms: 10000 }); }),
  ];
  const tick = setInterval(() => { app.now = clock.now(); }, 30000);
  connection = { offs, tick };
}

export function disconnect() {
  if (!connection) return;
  clearInterval(connection.tick);
  for (const off of connection.offs) off();
  connection = null;
}

// Start-up milestones for the start-up benchmark (bench/startup.js).
const mark = (name) => globalThis.performance?.mark?.(name);

// A command this build does not have answers "Command … not found"; the
// shell then goes on with what the page would have had before it loaded.
function unlessMissing(promise, fallback) {
  return promise.catch((e) => {
    if (/^Command \S+ not found$/.test(String(e))) return fallback;
    throw e;
  });
}

// Start-up. A failure of app_info, settings, accounts, ui_ready or
// link_pending ends the sequence; the window is shown all the same (a
// window that never appears would look like a program that hangs), and
// the failure is told in a toast.
//
// What the first view needs and does not depend on is asked for at once;
// the shown range once the clock and the settings are known. The root view
// is built (`buildView`, once) after the range is asked for, so that the
// backend lists it while the page builds the view, and the view is built
// for the settings' view and language rather than rebuilt for them. The
// invitations wait for the window: they fill a count on a tab, and on a
// large store they take longer than the rest.
export async function start(buildView = () => {}) {
  let shown = false;
  let built = false;
  const build = () => {
    if (built) return;
    built = true;
    buildView();
  };
  mark('zc-start');
  const asked = {
    info: unlessMissing(api.appInfo(), null),
    settings: unlessMissing(api.settings(), {}),
    accounts: unlessMissing(loadAccounts(), null),
    linkApps: api.linkApps().catch(() => []),
  };
  // Awaited in turn below: a failure found before its turn is not unhandled.
  for (const promise of Object.values(asked)) promise.catch(() => {});
  try {
    const info = await asked.info;
    app.info = info;
    app.vaultLocked = info?.vaultLocked === true;
    clock.setFake(info?.fakeNow);
    app.now = clock.now();
    app.cursor = startOfDay(app.now);
    if (info?.platform) document.documentElement.dataset.os = info.platform;

    const languageShown = applySettings(await asked.settings);
    const dv = app.settings.defaultView;
    app.view = CALENDAR_VIEWS.includes(dv) ? dv : 'week';

    mark('zc-settings');
    const loading = Promise.all([asked.accounts, loadInstances(), languageShown]);
    build();
    await loading;
    mark('zc-loaded');
    app.linkApps = await asked.linkApps;
    api.updateState().then((o) => { if (o?.state) app.update = o.state; }, () => {});

    app.ready = true;
    shown = true;
    requestAnimationFrame(() => requestAnimationFrame(() => mark('zc-painted')));
    await api.ready();
    await refreshMaximized();
    const pending = await api.linkPending();
    for (const request of pending ?? []) handleSiblingRequest(request.id).catch(() => {});
  } catch (e) {
    console.error('start-up:', e);
    build();
    toast(String(e), { ms: 0 });
    if (!shown) api.ready().catch(() => {});
  }
  loadInvites();
}


// --- the event popover's actions ----------------------------------------
// Each shows its failure as a toast with the backend's text and leaves the
// popover open; the popover closes itself on the successes that say so.

// Opens the popover for an occurrence beside the clicked element. The
// anchor is measured once, here; a resize only redoes the arithmetic.
export function selectInstance(inst, element) {
  const r = element.getBoundingClientRect();
  app.selected = { inst, anchor: { left: r.left, right: r.right, top: r.top } };
}

export async function loadDetail(inst) {
  try {
    return await api.detail(inst.objectId, inst.recurrenceId);
  } catch (e) {
    toast(String(e));
    return null;
  }
}

const ANSWERED = { accepted: 'toast_accepted', tentative: 'toast_tentative', declined: 'toast_declined' };

export async function answerInstance(inst, partstat) {
  try {
    await api.respondEvent(inst.objectId, inst.recurrenceId, partstat);
  } catch (e) {
    toast(String(e));
    return;
  }
  toast(t(ANSWERED[partstat]));
  closePopover();
  reloadAll().catch((e) => console.error('reload:', e));
}

export async function deleteInstance(inst, scope) {
  let journal;
  try {
    journal = await api.remove(inst.objectId, inst.recurrenceId, scope);
  } catch (e) {
    toast(String(e) === 'readonly' ? t('err_readonly') : String(e));
    return;
  }
  closePopover();
  await reloadAll().catch((e) => console.error('reload:', e));
  showUndoToast(t('toast_deleted'), journal);
}

export async function exportInstance(inst) {
  try {
    toast(t('toast_exported', { path: await api.exportEvent(inst.objectId) }));
  } catch (e) {
    toast(String(e));
  }
}

// Hand-offs to the suite's applications and the browser. Opening the talk
// application and the event's web page report nothing when they fail.
async function told(promise, silent = false) {
  try {
    await promise;
  } catch (e) {
    if (!silent) toast(String(e));
  }
}

export function sendToNote(inst, detail) {
  const start = new Date(inst.start);
  const bodyMd = noteBody({
    date: fmtWeekdayDayMonth(start), time: fmtTime(start), attendeesTitle: t('attendees'), notesTitle: t('notes'),
    attendees: detail?.attendees ?? [],
  });
  return told(api.sendToNote(inst.summary, bodyMd, deepLink(inst.uid, inst.recurrenceId),
    t('event_of', { date: fmtDayMonthShort(start) })));
}

export function mailGuests(inst, detail) {
  return told(api.mailAttendees(mailRecipients(detail?.attendees ?? [], app.myEmails), inst.summary,
    deepLink(inst.uid, inst.recurrenceId)));
}

export const openTalk = () => told(api.linkOpen('talk'), true);
export const openJoinLink = (url) => told(api.openUrl(url));
export const openWebPage = (url) => told(api.openUrl(url), true);

// --- the event editor's actions ------------------------------------------
// The editor keeps its own copy of the request's draft; these send the
// finished draft. A failure leaves the editor open with every field as it
// was and says why in a toast; `saveEvent` and `deleteEvent` tell the
// editor which happened.

export function closeEditor() {
  app.editor = null;
}

const readonlyText = (e) => (String(e) === 'readonly' ? t('err_readonly') : String(e));

export async function saveEvent(request, draft, scope) {
  let journal;
  try {
    if (request.mode === 'new') journal = (await api.create(draft)).journal;
    else journal = await api.update(request.objectId, request.rid ?? null, scope, draft);
  } catch (e) {
    toast(readonlyText(e));
    return false;
  }
  closeEditor();
  reloadAll().catch((e) => console.error('reload:', e));
  showUndoToast(t(request.mode === 'new' ? 'toast_created' : 'toast_saved'), journal);
  return true;
}

export async function deleteEvent(request, scope) {
  let journal;
  try {
    journal = await api.remove(request.objectId, request.rid ?? null, scope);
  } catch (e) {
    toast(String(e));
    return false;
  }
  closeEditor();
  reloadAll().catch((e) => console.error('reload:', e));
  showUndoToast(t('toast_deleted'), journal);
  return true;
}
