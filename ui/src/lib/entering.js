// The entry motion of a dialog and its scrim, as a Svelte action: the
// element gets `data-entering` (the attribute its stylesheet animates) in
// the next animation frame, and loses it when that animation ends.
//
// Both halves are there for WebKit. A CSS animation that starts while the
// page is hidden or just turning visible (a file opened with the program
// shows its preview as the window first appears) can report itself
// finished and go on showing a middle frame, leaving the dialog half
// transparent. Frames only run for a page that is shown, so the animation
// starts once the page paints; and an animation taken away once it has
// ended leaves nothing to go on showing.
export function entering(node) {
  const frame = requestAnimationFrame(() => { node.dataset.entering = ''; });
  const ended = (e) => {
    if (e.target === node) delete node.dataset.entering;
  };
  node.addEventListener('animationend', ended);
  node.addEventListener('animationcancel', ended);
  return {
    destroy() {
      cancelAnimationFrame(frame);
      node.removeEventListener('animationend', ended);
      node.removeEventListener('animationcancel', ended);
    },
  };
}
