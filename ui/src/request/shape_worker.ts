// The worker that shapes a large response body off the page's thread: whether
// it parses as JSON, and its pretty-printed text.
import { pretty_body } from './body_format';
import { forget_parses, parse_json } from './json_values';

export interface ShapeQuestion {
  id: number;
  text: string;
  type: string | null;
}

export interface ShapeAnswer {
  id: number;
  pretty: string;
  json: boolean;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<ShapeQuestion>) => void) | null; postMessage: (answer: ShapeAnswer) => void };

scope.onmessage = (e) => {
  const { id, text, type } = e.data;
  // The parse is kept for the pretty printing of the same text.
  const json = parse_json(text).ok;
  const pretty = pretty_body(text, type);
  forget_parses();
  scope.postMessage({ id, pretty, json });
};
