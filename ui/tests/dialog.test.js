import { afterEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import DialogHost from './fixtures/DialogHost.svelte';
import { dialogTop } from '../src/lib/dialogplace.js';

afterEach(cleanup);

async function openDialog(props) {
  const view = render(DialogHost, { props });
  const opener = document.getElementById('opener');
  opener.focus();
  await fireEvent.click(opener);
  await tick();
  return { ...view, opener, dialog: document.querySelector('[role="dialog"]') };
}

describe('the dialog', () => {
  test.each([
    ['an element marked autofocus first', 'autofocus', 'marked'],
    ['else the first field, before any button', 'fields', 'first'],
    ['else the primary button', 'primary', 'main'],
    ['else the first enabled button', 'buttons', 'plain'],
  ])('takes the focus on opening: %s', async (_, content, id) => {
    await openDialog({ content });
    expect(document.activeElement?.id).toBe(id);
  });

  test('Tab and Shift+Tab cycle through the enabled controls and wrap at both ends', async () => {
    const { dialog } = await openDialog({ content: 'cycle' });
    const tab = async (shiftKey = false) => {
      await fireEvent.keyDown(document.activeElement, { key: 'Tab', shiftKey });
      return document.activeElement.id;
    };
    expect(document.activeElement.id).toBe('first');
    expect([await tab(), await tab(), await tab(), await tab(true), await tab(true)])
      .toEqual(['last', 'link', 'first', 'link', 'last']);
    expect(dialog.contains(document.activeElement)).toBe(true);
    // Shift+Tab as GTK may deliver it: no key name, the Tab key's position.
    await fireEvent.keyDown(document.activeElement, { key: 'Unidentified', code: 'Tab', shiftKey: true });
    expect(document.activeElement.id).toBe('first');
  });

  test('Escape closes it without reaching the page, and the focus goes back', async () => {
    const onclose = vi.fn();
    const pageKeys = vi.fn();
    window.addEventListener('keydown', pageKeys);
    const { opener } = await openDialog({ onclose });
    await fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    await tick();
    window.removeEventListener('keydown', pageKeys);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  test('a click on the scrim closes it, a click inside does not; not at all when not dismissable', async () => {
    const onclose = vi.fn();
    const { dialog } = await openDialog({ onclose });
    await fireEvent.click(dialog);
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(dialog.parentElement);
    expect(onclose).toHaveBeenCalledTimes(1);
    cleanup();

    const stays = vi.fn();
    const fixed = await openDialog({ onclose: stays, dismissable: false });
    await fireEvent.click(fixed.dialog.parentElement);
    await fireEvent.keyDown(document.activeElement, { key: 'Escape' });
    expect(stays).not.toHaveBeenCalled();
  });
});

describe('where the dialog stands', () => {
  // window 540 px high, margins of 16 px
  test.each([
    ['opens centred', null, 300, 120],
    ['opens at the top margin when taller than the window allows', null, 530, 16],
    ['keeps its top when it grows by a chip', 120, 336, 120],
    ['keeps its top when it shrinks', 120, 264, 120],
    ['moves up just enough when growing would pass the bottom margin', 120, 420, 104],
    ['never above the top margin', 120, 520, 16],
  ])('%s', (_, top, height, want) => {
    expect(dialogTop(top, height, 540)).toBe(want);
  });
});
