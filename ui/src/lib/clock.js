// The page clock: the real time plus a fixed offset, which a fake "now"
// given at start (for tests and demonstrations) sets once; the shifted time
// keeps advancing with the real one.
export function makeClock(realNow = () => Date.now()) {
  let offset = 0;
  return {
    now: () => new Date(realNow() + offset),
    setFake(text) {
      const fake = text ? Date.parse(text) : NaN;
      offset = Number.isFinite(fake) ? fake - realNow() : 0;
    },
  };
}
