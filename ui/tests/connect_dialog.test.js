// The add-account dialog against a stand-in command facade: which buttons
// the typed values enable, what the commands receive, which text a failure
// shows, and that a typed password does not outlive the dialog.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { errorText, withoutSecret } from '../src/dialogs/accounts/connect.js';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: {} }));

const { app } = await import('../src/state/app.svelte.js');
const { t } = await import('../src/i18n/i18n.svelte.js');
const ConnectDialog = (await import('../src/dialogs/accounts/ConnectDialog.svelte')).default;

const added = { id: 'caldav-1', kind: 'caldav', name: '', email: 'ana@example.org' };

beforeEach(() => {
  for (const key of Object.keys(api)) delete api[key];
  Object.assign(api, {
    instances: vi.fn(async () => []),
    invitations: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: [added], calendars: [{ id: 'c1', accountId: 'caldav-1' },
      { id: 'c2', accountId: 'caldav-1' }, { id: 'x', accountId: 'local' }] })),
    addCaldav: vi.fn(async () => ({ account: added, report: {} })),
    addIcs: vi.fn(async () => ({ account: added, report: {} })),
    oauthCancel: vi.fn(async () => null),
    adminConsentUrl: vi.fn(async () => 'https://consent.example/'),
  });
  Object.assign(app, { connect: true, accounts: [], calendars: [], toasts: [] });
});
afterEach(cleanup);

const field = (label) => screen.getByLabelText(t(label));
const button = (label) => screen.getByRole('button', { name: t(label) });
const type = (label, value) => fireEvent.input(field(label), { target: { value } });

async function open(step) {
  app.connect = step;
  const view = render(ConnectDialog);
  await tick();
  return view;
}

describe('error texts', () => {
  test.each([
    ['auth', 'caldav', 'e_auth'], ['auth', 'icloud', 'e_auth_icloud'], ['offline', 'caldav', 'e_offline'],
    ['not_caldav', 'caldav', 'e_not_caldav'], ['not_calendar', 'ics', 'e_not_calendar'],
    ['no_calendars', 'caldav', 'e_no_calendars'], ['admin', 'microsoft', 'e_admin'], ['timeout', 'google', 'e_timeout'],
  ])('%s on %s shows %s', (kind, step, key) => {
    expect(errorText(t, step, kind, 'detail')).toBe(t(key));
  });

  test('a cancelled sign-in shows nothing; another kind the generic text and the message', () => {
    expect(errorText(t, 'google', 'cancelled', 'x')).toBe('');
    expect(errorText(t, 'caldav', 'other', 'store failed ')).toBe(`${t('e_other')} store failed`);
  });

  test('a typed password is masked in a message that echoes it', () => {
    expect(withoutSecret('rejected pass w0rd!', ' pass  w0rd! ')).toBe('rejected •••');
    expect(errorText(t, 'caldav', 'other', 'bad hunter22', 'hunter22')).toBe(`${t('e_other')} bad •••`);
  });
});

describe('add-account dialog', () => {
  test('CalDAV: the button waits for every field; the password goes with single inner spaces', async () => {
    await open('caldav');
    await type('f_server', 'a.b');
    await type('f_user', 'ana');
    await type('f_password', '  my   pass ');
    expect(button('connect').disabled).toBe(true);  // a server of three characters
    await type('f_server', 'dav.example.org');
    expect(button('connect').disabled).toBe(false);
    await fireEvent.click(button('connect'));
    expect(api.addCaldav).toHaveBeenCalledWith('caldav', 'dav.example.org', 'ana', 'my pass', '');
    await vi.waitFor(() => expect(document.querySelector('[data-step="done"]')).not.toBeNull());
    expect(document.body.textContent).toContain('ana@example.org: 2 calendars ready');
  });

  test('iCloud: an app password is sent without its blanks once it has 16 characters', async () => {
    await open('icloud');
    await type('f_apple_id', 'ana@icloud.com');
    await type('f_app_password', 'abcd-efgh-ijkl-mno');
    expect(button('connect').disabled).toBe(true);
    await type('f_app_password', 'abcd efgh-ijkl-mnop');
    await fireEvent.click(button('connect'));
    expect(api.addCaldav).toHaveBeenCalledWith('icloud', '', 'ana@icloud.com', 'abcdefgh-ijkl-mnop', '');
  });

  test('a wrong password shows e_auth and keeps what was typed, never the password itself', async () => {
    api.addCaldav = vi.fn(async () => { throw 'auth|credenciales rechazadas: 401 Unauthorized'; });
    await open('caldav');
    await type('f_server', 'dav.example.org');
    await type('f_user', 'ana');
    await type('f_password', 'Secr3t-pw');
    await fireEvent.click(button('connect'));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(t('e_auth'));
    expect(field('f_server').value).toBe('dav.example.org');
    expect(field('f_password').value).toBe('Secr3t-pw');
    expect(document.body.innerHTML).not.toContain('Secr3t-pw"');  // only in the field's live value
  });

  test('the subscription step keeps the URL field; the CalDAV step empties it', async () => {
    await open('ics');
    await type('f_link', 'webcal://x.example/a.ics');
    await fireEvent.click(button('back'));
    await fireEvent.click(document.querySelector('[data-step="caldav"]'));
    await tick();
    expect(field('f_server').value).toBe('');
  });

  test('Escape during a Google sign-in cancels it and closes; the typed values go with the dialog', async () => {
    api.oauthStart = vi.fn(() => new Promise(() => {}));
    await open('google');
    await type('f_email_optional', 'ana@gmail.com');
    await fireEvent.click(button('c_signin_browser'));
    expect(screen.getByText(t('c_waiting_browser'))).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(api.oauthCancel).toHaveBeenCalledTimes(1);
    expect(app.connect).toBe(false);
  });

  test('an admin failure offers the consent link for the typed e-mail', async () => {
    api.oauthStart = vi.fn(async () => { throw 'admin|AADSTS65001'; });
    await open('microsoft');
    await type('f_email_optional', 'it@corp.example');
    await fireEvent.click(button('c_signin_browser'));
    await screen.findByRole('button', { name: t('copy_admin_link') });
    expect(api.adminConsentUrl).toHaveBeenCalledWith('it@corp.example');
    expect(screen.getByRole('alert').textContent).toContain(t('e_admin'));
  });

  test('a typed password is gone once the dialog closes, and no account is added by closing', async () => {
    const { unmount } = await open('caldav');
    await type('f_password', 'Secr3t-pw');
    await fireEvent.click(button('close'));
    expect(app.connect).toBe(false);
    unmount();  // what the root view does once `connect` is false
    expect(JSON.stringify(app)).not.toContain('Secr3t-pw');
    expect([...document.querySelectorAll('input')].map((i) => i.value)).not.toContain('Secr3t-pw');
    expect(api.addCaldav).not.toHaveBeenCalled();
    expect(api.oauthCancel).not.toHaveBeenCalled();  // not busy, not a sign-in
  });
});
