// The import dialog's worker: the pasted or picked text is read and turned
// into a collection or an environment here, off the page's thread, so that a
// large collection's import never holds the window for the whole of it. Its
// collections are checked here too (`checked_import`).
import { checked_import, import_text, type ImportOutcome } from './import_text';

export interface ImportQuestion {
  id: number;
  text: string;
}

export interface ImportAnswer {
  id: number;
  outcome: ImportOutcome;
}

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ImportQuestion>) => void) | null;
  postMessage: (answer: ImportAnswer) => void;
};

scope.onmessage = (e) => {
  scope.postMessage({ id: e.data.id, outcome: checked_import(import_text(e.data.text)) });
};
