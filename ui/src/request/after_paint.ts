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

/**
 * Work that follows a change the page has been asked to draw but has not yet
 * committed (the answer, set into the state, is drawn by a later task): held
 * until the change is committed, so that its frame counts as the answer's,
 * then done as after_paint does.
 */
export class AfterShown {
  private held: (() => void)[] | null = null;

  /** The change is asked for: work from now on waits for `shown`. */
  hold(): void {
    this.held ??= [];
  }

  later(job: () => void): void {
    if (this.held === null) after_paint(job);
    else this.held.push(job);
  }

  /** The change is committed (or will never be): the held work goes on, in its order. */
  shown(): void {
    const jobs = this.held ?? [];
    this.held = null;
    for (const job of jobs) after_paint(job);
  }
}
