// The page's side of the import worker (import_worker.ts). Each import starts
// a worker of its own and ends it once it has answered, so nothing the reading
// of a large text leaves behind stays in a heap. Where no worker runs, or the
// worker fails, the same import is done here.
import { import_text, type ImportOutcome } from './import_text';
import type { ImportAnswer, ImportQuestion } from './import_worker';

function start(): Worker | null {
  try {
    if (typeof Worker === 'undefined') return null;
    return new Worker(new URL('./import_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
}

/** What `import_text` answers for the text, worked out off the page's thread where it can be. */
export function import_text_off_thread(text: string): Promise<ImportOutcome> {
  const worker = start();
  if (worker === null) return new Promise((resolve) => resolve(import_text(text)));
  return new Promise((resolve, reject) => {
    const here = () => {
      worker.terminate();
      try {
        resolve(import_text(text));
      } catch (e) {
        reject(e);
      }
    };
    worker.addEventListener('message', (e: MessageEvent<ImportAnswer>) => {
      worker.terminate();
      resolve(e.data.outcome);
    });
    worker.addEventListener('error', here);
    worker.addEventListener('messageerror', here);
    const question: ImportQuestion = { id: 1, text };
    worker.postMessage(question);
  });
}
