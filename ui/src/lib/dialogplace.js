// Where a modal dialog's top edge stands in the window. A dialog opens
// centred; when it grows or shrinks afterwards (a guest chip, a repeat
// block) its top edge stays where it was, so the fields under the pointer
// do not move, unless it would then reach past the window's bottom margin,
// in which case it moves up just enough (never above the top margin).
export const DIALOG_MARGIN = 16;

// `top` is the current top edge, or null when the dialog has not been
// placed yet (just opened, or the window changed size).
export function dialogTop(top, height, windowHeight, margin = DIALOG_MARGIN) {
  const highest = margin;
  const lowest = Math.max(highest, windowHeight - margin - height);
  if (top === null) return Math.max(highest, (windowHeight - height) / 2);
  return Math.min(Math.max(top, highest), lowest);
}
