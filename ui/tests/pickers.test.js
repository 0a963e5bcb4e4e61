// The date and time pickers as a user meets them: the month panel's days,
// picking a day, and typed times that are read or refused.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

vi.mock('../src/lib/api.js', () => ({ api: {}, windowControls: {} }));
const { app } = await import('../src/state/app.svelte.js');
const { default: DatePicker } = await import('../src/editor/DatePicker.svelte');
const { default: TimePicker } = await import('../src/editor/TimePicker.svelte');

afterEach(() => { cleanup(); app.weekStart = 1; });

describe('date picker', () => {
  test.each([
    ['Monday start', 1, '2026-01-26', 'Monday'],
    ['Sunday start', 0, '2026-02-01', 'Sunday'],
  ])('%s: 42 days from the week start on or before the first', async (_, weekStart, first, firstName) => {
    app.weekStart = weekStart;
    const onchange = vi.fn();
    render(DatePicker, { value: '2026-02-18', label: 'Start date', onchange });
    await fireEvent.click(screen.getByRole('button', { name: /^Start date/ }));
    const days = [...document.querySelectorAll('.day')];
    expect(days).toHaveLength(42);
    expect(days[0].dataset.day).toBe(first);
    expect(days[0].getAttribute('aria-label')).toMatch(firstName);
    expect(document.querySelector('.day.sel').dataset.day).toBe('2026-02-18');
    expect(days.filter((d) => !d.classList.contains('other'))).toHaveLength(28);

    await fireEvent.click(screen.getByRole('button', { name: 'Next month' }));
    await fireEvent.click(document.querySelector('.day[data-day="2026-03-05"]'));
    expect(onchange).toHaveBeenCalledExactlyOnceWith('2026-03-05');
    expect(document.querySelector('.panel')).toBeNull();
  });

  test('a disabled field opens nothing', async () => {
    render(DatePicker, { value: '2026-02-18', label: 'Start date', disabled: true, onchange: vi.fn() });
    await fireEvent.click(screen.getByRole('button', { name: /^Start date/ }));
    expect(document.querySelector('.panel')).toBeNull();
  });
});

describe('time picker', () => {
  test.each([
    ['930', '09:30'], ['7 pm', '19:00'], ['12am', '00:00'], ['25:00', null], ['soon', null],
  ])('typing %s and leaving gives %s', async (typed, time) => {
    const onchange = vi.fn();
    render(TimePicker, { value: '10:15', label: 'Start time', onchange });
    const field = screen.getByRole('combobox', { name: 'Start time' });
    await fireEvent.focus(field);
    expect(document.querySelectorAll('[role="option"]')).toHaveLength(96);
    expect(document.querySelector('[aria-selected="true"]').textContent).toBe('10:15 AM');
    await fireEvent.input(field, { target: { value: typed } });
    await fireEvent.blur(field);
    await tick();
    if (time) expect(onchange).toHaveBeenCalledExactlyOnceWith(time);
    else {
      expect(onchange).not.toHaveBeenCalled();
      expect(field.value).toBe('10:15 AM');  // the previous value again
    }
  });

  test('leaving the field takes the list away at once', async () => {
    // The list lies over the repeat fields: lingering, it took the press
    // meant for them and picked a time instead.
    render(TimePicker, { value: '09:00', label: 'Start time', onchange: vi.fn() });
    const field = screen.getByRole('combobox', { name: 'Start time' });
    await fireEvent.focus(field);
    expect(screen.queryByRole('listbox')).not.toBeNull();
    await fireEvent.blur(field);
    await tick();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(field.getAttribute('aria-expanded')).toBe('false');
  });

  test('an entry of the list sets the value and keeps the focus', async () => {
    const onchange = vi.fn();
    render(TimePicker, { value: '09:00', label: 'Start time', onchange });
    const field = screen.getByRole('combobox', { name: 'Start time' });
    field.focus();
    await fireEvent.focus(field);
    const entry = [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === '02:45 PM');
    await fireEvent.pointerDown(entry);
    expect(onchange).toHaveBeenCalledExactlyOnceWith('14:45');
    expect(document.activeElement).toBe(field);
  });
});
