// Work that follows a send's answer but shows nowhere in it (its history entry,
// the captured values), done once the answer is on screen: saving the document
// blocks the window's main loop for a while, and started any earlier it holds
// back the frame that shows the response. A frame counts as shown when the
// next one begins, so the work waits for the frame after the answer's and then
// lets that frame finish. The work keeps its order, and each change still
// applies to the document of the moment it runs.
const queue: (() => void)[] = [];

// Each batch of queued work is run by whichever of its two wake-ups comes
// first; the other finds its batch gone and leaves a later batch alone.
let batch = 0;

function run_batch(which: number) {
  if (which !== batch || queue.length === 0) return;
  batch += 1;
  for (const job of queue.splice(0)) job();
}

/** A page that draws no frames (hidden) still runs the work this soon. */
const LATEST_MS = 250;

export function after_paint(job: () => void): void {
  queue.push(job);
  if (queue.length > 1) return;
  const which = batch;
  if (typeof requestAnimationFrame === 'function') {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => run_batch(which), 0)));
  }
  setTimeout(() => run_batch(which), LATEST_MS);
}
