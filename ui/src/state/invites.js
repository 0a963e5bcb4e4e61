// What the invitations view and the import preview ask of the backend. The
// answers that need the user's attention (a reply to be mailed, a failure)
// become toasts here; the components keep only their own looks.
import { api } from '../lib/api.js';
import { splitError } from '../lib/errors.js';
import { replyPlan } from '../lib/invites.js';
import { t, tp } from '../i18n/i18n.svelte.js';
import { app, loadInvites, openImportPreview, reloadAll, toast } from './app.svelte.js';

const SUBJECT = { accepted: 'subj_accepted', declined: 'subj_declined', tentative: 'subj_tentative' };
const DONE = { accepted: 'toast_accepted', declined: 'toast_declined', tentative: 'toast_tentative' };

const reload = () => reloadAll().catch((e) => console.error('reload:', e));

// Answers one invitation; resolves with true when the backend took it.
export async function respondInvite(inv, partstat, note) {
  let result;
  try {
    result = await api.respond(inv.id, partstat, note ?? '', null);
  } catch (e) {
    toast(splitError(e)[1] || String(e));
    return false;
  }
  const outcome = result?.outcome;
  const plan = replyPlan(outcome, result?.mailInstalled === true);
  if (plan === 'mail') {
    const subject = `${t(SUBJECT[partstat])}: ${outcome.summary}`;
    toast(t('reply_needs_mail'), {
      ms: 12000,
      action: {
        label: t('send_with_mail'),
        run: () => api.replyViaMail(outcome.organizer, subject, note ?? '', outcome.replyIcs)
          .catch((e) => toast(String(e))),
      },
    });
  } else if (plan === 'manual') {
    toast(t('reply_manual', { who: outcome.organizer }), { ms: 10000 });
  } else {
    toast(t(DONE[partstat]));
  }
  return true;
}

export { reload as reloadEverything };

// Failures are not shown: the card stays and can be dismissed again.
export async function dismissInvite(inv) {
  await api.dismissInvite(inv.id).catch(() => {});
  await reload();
}

// One .ics file from the picker, then by what it holds. Returns the tab to
// show afterwards, or null.
export async function importFromFile() {
  let paths;
  try {
    paths = await api.pick({
      kind: 'open', purpose: 'documents', title: t('import_ics'),
      filterName: 'iCalendar', extensions: ['ics', 'ical'], multiple: false,
    });
  } catch (_) {
    return null;  // a picker that failed chose nothing
  }
  const path = Array.isArray(paths) ? paths[0] : paths;
  if (!path) return null;
  try {
    const preview = await api.importFile(path);
    if (preview.kind === 'events') openImportPreview(preview.events);
    else if (preview.kind === 'invite') {
      await loadInvites();
      return 'pending';
    } else if (preview.kind === 'cancel') toast(t('import_cancelled'));
    else if (preview.kind === 'reply') toast(t('import_reply'));
  } catch (_) {
    toast(t('err_not_calendar'));
  }
  return null;
}

// Adds the chosen drafts, each as it came apart from the calendar, so what
// the backend keeps of the source goes back with it. Throws the error text.
export async function addDrafts(drafts, calendarId) {
  const added = await api.importAdd(drafts, calendarId);
  app.importPreview = null;
  await reload();
  toast(tp('toast_imported', added));
  return added;
}
