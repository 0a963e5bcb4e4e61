// The editor's calendar choice: every writable calendar that is enabled or
// holds the draft, each by its label; a read-only event adds its own
// calendar. Before the account list has arrived the draft's calendar still
// stands in the list, so the choice never shows empty.
import { t } from '../i18n/i18n.svelte.js';
import { accountById, app, calendarById, calendarLabel, calendarName } from '../state/app.svelte.js';

export function calendarOptions(own, readonly) {
  const list = app.calendars.filter((c) => !c.readonly && (c.enabled || c.id === own))
    .map((c) => ({ id: c.id, label: calendarLabel(c, accountById(c.accountId)) }));
  if (list.some((o) => o.id === own)) return list;
  const mine = calendarById(own);
  if (readonly && mine) return [...list, { id: own, label: calendarName(mine) }];
  return [{ id: own, label: mine ? calendarName(mine) : own === 'local:personal' ? t('personal') : own }, ...list];
}
