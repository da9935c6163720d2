// A rendered Markdown text (request and collection docs, AI answers). Its links
// open only through the URL policy, after the user confirms.
import { useMemo } from 'react';
import { open_doc_link } from './doc_links';
import { render_markdown } from './markdown';

interface Props {
  text: string | null | undefined;
  className?: string;
}

export function Markdown({ text, className }: Props) {
  const html = useMemo(() => render_markdown(text), [text]);
  const follow = (e: React.MouseEvent<HTMLDivElement>) => void open_doc_link(e);
  return (
    <div
      className={className === undefined ? 'mdbody' : `mdbody ${className}`}
      // render_markdown escapes the whole text before it adds its own tags.
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={follow}
      onAuxClick={follow}
    />
  );
}
