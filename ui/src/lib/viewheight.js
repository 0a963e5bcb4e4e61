// The height of the area a calendar view fills (the card below its head),
// as the last view shown there measured it. The views take that area one
// after the other, so a view built next can lay itself out for it from the
// start: the month builds its cells with as many items as fit, instead of
// at a guess and then, once its first layout has been observed, again.
let last = 0;

// 0 until a view has been laid out.
export const lastViewHeight = () => last;

// Observes `element`, a view's root filling the area, and records its
// height on every change, handing it to `onchange` too. The observation
// comes after a layout, so reading the height then forces none. Returns
// the function that stops it.
export function observeViewHeight(element, onchange) {
  const observer = new ResizeObserver(() => {
    last = element.offsetHeight;
    onchange?.(last);
  });
  observer.observe(element);
  return () => observer.disconnect();
}
