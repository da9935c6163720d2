// Work that follows a send's answer but shows nowhere in it (its history entry,
// the captured values), done once the answer has been drawn: saving the
// document then no longer holds back the frame that shows the response. The
// work keeps its order, and each change still applies to the document of the
// moment it runs.
const queue: (() => void)[] = [];

function run_queue() {
  for (const job of queue.splice(0)) job();
}

/** A page that draws no frames (hidden) still runs the work this soon. */
const LATEST_MS = 250;

export function after_paint(job: () => void): void {
  queue.push(job);
  if (queue.length > 1) return;
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(run_queue, 0));
  setTimeout(run_queue, LATEST_MS);
}
