// The body worker: a large response body's scan, diff, captures, pretty text
// and find, off the page's thread (body_work.ts holds what it does). A worker
// that takes over from another is handed a port on which that one sends it
// the text to keep for find.
import { answer_question, fresh_state, type BodyAnswer, type BodyQuestion } from './body_work';

/** What the page posts: a question, or the port another worker hands a text on. */
export type WorkerMessage = BodyQuestion | { id: number; op: 'adopt'; port: MessagePort };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<WorkerMessage>) => void) | null;
  postMessage: (answer: BodyAnswer, transfer?: Transferable[]) => void;
};

const state = fresh_state();

function answer(q: BodyQuestion) {
  answer_question(state, q, (a, transfer) => scope.postMessage(a, transfer ?? []));
}

scope.onmessage = (e) => {
  const m = e.data;
  if (m.op !== 'adopt') return answer(m);
  answer({ id: m.id, op: 'expect' });
  m.port.onmessage = (handed: MessageEvent<BodyQuestion>) => {
    answer(handed.data);
    m.port.close();
  };
};
