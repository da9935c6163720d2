// The body worker: a large response body's scan, diff, captures, pretty text
// and find, off the page's thread (body_work.ts holds what it does).
import { answer_question, fresh_state, type BodyAnswer, type BodyQuestion } from './body_work';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<BodyQuestion>) => void) | null;
  postMessage: (answer: BodyAnswer, transfer?: Transferable[]) => void;
};

const state = fresh_state();

scope.onmessage = (e) => answer_question(state, e.data, (answer, transfer) => scope.postMessage(answer, transfer ?? []));
