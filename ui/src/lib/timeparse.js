// Reads the time people type into a time field: "930", "9:30", "9.30pm",
// "7 pm", "午後3時"… into HH:MM, or null when the text is not a time (the
// field then shows its previous value again).

const AFTERNOON = /p\.?\s*m|午後|오후|下午/;
const MORNING = /a\.?\s*m|午前|오전|上午/;
const HOUR_AND_MINUTE = /^(\d{1,2})[:.,h](\d{1,2})/;

const pad2 = (n) => String(n).padStart(2, '0');

export function parseTime(input) {
  const text = String(input ?? '').toLowerCase().trim();
  const afternoon = AFTERNOON.test(text);
  const morning = !afternoon && MORNING.test(text);
  const kept = text.replace(/[^0-9:.,h]/g, '');
  let hour;
  let minute;
  const split = HOUR_AND_MINUTE.exec(kept);
  if (split) {
    hour = Number(split[1]);
    minute = Number(split[2]);
  } else if (/^\d{3,4}$/.test(kept)) {
    hour = Number(kept.slice(0, -2));
    minute = Number(kept.slice(-2));
  } else if (/^\d{1,2}$/.test(kept)) {
    hour = Number(kept);
    minute = 0;
  } else {
    return null;
  }
  if (afternoon && hour < 12) hour += 12;
  if (morning && hour === 12) hour = 0;
  if (hour > 23 || minute > 59) return null;
  return `${pad2(hour)}:${pad2(minute)}`;
}

// The 96 quarter hours of a day, 00:00 to 23:45, as the time list offers them.
export const QUARTER_HOURS = Array.from({ length: 96 }, (_, i) => `${pad2(Math.floor(i / 4))}:${pad2((i % 4) * 15)}`);
