// The Scripts tab's "Import from Postman": a pasted pm.* script converted to
// vaviz.* and handed back to be appended to the current script.
import { useState } from 'react';
import { convert_postman_script } from './script_convert';

interface Props {
  /** The sub-tab the code goes into. */
  target: 'pre-request' | 'test';
  onConvert: (code: string) => void;
  onCancel: () => void;
}

export function PostmanScriptImport({ target, onConvert, onCancel }: Props) {
  const [text, setText] = useState('');
  const [warnings, setWarnings] = useState<string[]>([]);
  const convert = () => {
    const converted = convert_postman_script(text);
    onConvert(converted.code);
    setWarnings(converted.warnings);
  };
  return (
    <div className="pmimport">
      <p className="set-note">
        Paste a Postman <code>pm.*</code> script — it converts to the built-in <code>vaviz.*</code> API.
      </p>
      <textarea className="mono" spellCheck={false} value={text} onChange={(e) => setText(e.target.value)} aria-label="Postman script" />
      <div className="pmimport-actions">
        <button type="button" className="send" onClick={convert}>
          Convert into {target}
        </button>
        <button type="button" className="linklike" onClick={onCancel}>
          Cancel
        </button>
      </div>
      {warnings.length > 0 && (
        <ul className="pmimport-warnings">
          {warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
