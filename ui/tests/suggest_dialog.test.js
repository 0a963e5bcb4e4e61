// The suggestion dialog against a stand-in bridge: what it sends, what a
// refusal of the backend shows, and that a second send waits for the first.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

const bridge = vi.hoisted(() => ({ invoke: null }));
vi.mock('../src/lib/bridge.js', () => ({ invoke: (...a) => bridge.invoke(...a), listen: () => () => {} }));

const { app } = await import('../src/state/app.svelte.js');
const { default: SuggestionDialog } = await import('../src/dialogs/SuggestionDialog.svelte');

const settle = async () => { for (let i = 0; i < 5; i++) await tick(); await new Promise((r) => setTimeout(r, 0)); };

let sent;
let answer;
beforeEach(() => {
  sent = [];
  answer = async () => 'sent';
  bridge.invoke = vi.fn(async (cmd, args) => {
    if (cmd === 'suggest_info') throw 'no info';
    sent.push(args.req);
    return answer();
  });
  app.toasts = [];
  app.suggest = true;
});
afterEach(() => { cleanup(); app.suggest = false; });

async function open() {
  render(SuggestionDialog);
  await settle();
  return { text: screen.getByRole('textbox', { name: 'Your message' }),
    email: screen.getByRole('textbox', { name: 'Your email (optional)' }) };
}

describe('the suggestion dialog', () => {
  test('a failed info leaves the placeholders; Ctrl+Enter sends the trimmed fault', async () => {
    const { text } = await open();
    expect(document.activeElement).toBe(text);
    expect(screen.getByText(/\(…\) and your system \(…\)/)).toBeTruthy();
    await fireEvent.click(screen.getByRole('radio', { name: 'Something’s wrong' }));
    expect(text.getAttribute('placeholder')).toBe('What happened, and what did you expect?');
    await fireEvent.input(text, { target: { value: ' It froze ' } });
    await fireEvent.keyDown(text, { key: 'Enter', ctrlKey: true });
    await settle();
    expect(sent).toEqual([{ kind: 'fallo', text: 'It froze', email: null, lang: 'en' }]);
    expect(app.toasts.map((t) => t.text)).toEqual(['Thank you, we\'ve received it']);
    expect(app.suggest).toBe(false);
  });

  test.each([
    ['bad_email', 'Check the email address'],
    ['too_long', 'too_long'],
    ['suggestions: Permission denied (os error 13)', 'suggestions: Permission denied (os error 13)'],
  ])('the backend’s %s shows in the error line and the dialog stays', async (error, shown) => {
    answer = async () => { throw error; };
    const { text } = await open();
    await fireEvent.input(text, { target: { value: 'A year view' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(app.suggest).toBe(true);
    expect(screen.getByRole('button', { name: 'Send' }).disabled).toBe(false);
  });

  test('a second send while one runs is ignored; queued says so', async () => {
    let finish;
    answer = () => new Promise((resolve) => { finish = resolve; });
    const { text } = await open();
    await fireEvent.input(text, { target: { value: 'A year view' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await fireEvent.keyDown(text, { key: 'Enter', metaKey: true });
    await settle();
    expect(sent).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Send' }).disabled).toBe(true);
    finish('queued');
    await settle();
    expect(app.toasts.map((t) => t.text)).toEqual(['No connection: it will be sent automatically later']);
  });
});
