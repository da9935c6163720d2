// The document the HTML preview frame is given for an answer. The frame runs in
// the page's own process, so what it draws must stay small whatever the answer
// holds: a body past PREVIEW_CHARS is cut there, and SVG `<use>` elements, which
// copy what they point to (ten of them per level make a million copies out of
// a kilobyte), are renamed into inert elements that draw nothing.

/** The most of a body (in UTF-16 code units) that the preview draws. */
export const PREVIEW_CHARS = 512 * 1024;

export interface PreviewDocument {
  html: string;
  /** When the preview shows only the body's start: [characters shown, characters in the body]; else null. */
  cut: [number, number] | null;
  /** How many `<use>` elements were left out. */
  usesLeftOut: number;
}

// A start or end tag named "use" in any case, as the HTML tokenizer reads one: the
// name follows "<" or "</" directly and ends at white space, "/" or ">" (the input's
// end makes no element). Inside text, comments or attribute values the same letters
// are renamed too, which only changes how those few characters read.
const USE_TAG = /<(\/?)use(?=[\t\n\f\r />])/gi;

/** The inert name a `<use>` element takes in the preview. */
export const INERT_USE = 'x-use';

function start_of(body: string): { text: string; cut: [number, number] | null } {
  if (body.length <= PREVIEW_CHARS) return { text: body, cut: null };
  // Never between the two halves of a character outside the basic plane.
  const end = /[\uD800-\uDBFF]/.test(body[PREVIEW_CHARS - 1]) ? PREVIEW_CHARS - 1 : PREVIEW_CHARS;
  return { text: body.slice(0, end), cut: [end, body.length] };
}

export function preview_document(body: string): PreviewDocument {
  const { text, cut } = start_of(body);
  let usesLeftOut = 0;
  const html = text.replace(USE_TAG, (_tag, slash: string) => {
    if (slash === '') usesLeftOut += 1;
    return `<${slash}${INERT_USE}`;
  });
  return { html, cut, usesLeftOut };
}

/** The note above a preview that does not show the whole answer, or null. */
export function preview_note(doc: PreviewDocument): string | null {
  const parts: string[] = [];
  if (doc.cut !== null) {
    const [shown, whole] = doc.cut.map((n) => n.toLocaleString('en-US'));
    parts.push(`The preview shows the first ${shown} of ${whole} characters. Source shows the whole body.`);
  }
  if (doc.usesLeftOut > 0) {
    parts.push(`${doc.usesLeftOut.toLocaleString('en-US')} SVG <use> element${doc.usesLeftOut === 1 ? ' is' : 's are'} not drawn in the preview.`);
  }
  return parts.length > 0 ? parts.join(' ') : null;
}
