// The request editor's code panel: the request as a snippet for one of the
// generators, read-only, with a Copy button.
import { useState } from 'react';
import { code_targets, generate_snippet, type CodeTarget, type SnippetSource } from './codegen';

interface Props {
  source: SnippetSource;
  /** The name of the vault credential the request borrows, if any. */
  credentialLabel: string | null;
}

export function CodePanel({ source, credentialLabel }: Props) {
  const [target, setTarget] = useState<CodeTarget>('curl');
  const snippet = generate_snippet(target, source, credentialLabel);
  return (
    <div className="codepanel">
      <div className="codepanel-head">
        <select aria-label="Code generator" value={target} onChange={(e) => setTarget(e.target.value as CodeTarget)}>
          {code_targets.map((t) => (
            <option key={t.id} value={t.id}>
              {t.label}
            </option>
          ))}
        </select>
        <button type="button" className="ghost" onClick={() => void navigator.clipboard?.writeText(snippet)}>
          Copy
        </button>
        <span className="set-note">Borrowed-from-vault auth shows as a placeholder, never a secret.</span>
      </div>
      <textarea className="codepanel-text mono" readOnly spellCheck={false} value={snippet} aria-label="Snippet" />
    </div>
  );
}
