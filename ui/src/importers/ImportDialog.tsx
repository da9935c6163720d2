// The import dialog: text pasted or read from a file becomes a collection or
// an environment, handed to the root app; the dialog itself changes nothing.
import { useRef, useState } from 'react';
import { display_failure, open_file_dialog, read_text_file } from '../bridge';
import { Dialog } from '../widgets/Dialog';
import type { Environment } from '../workspace/document';
import { import_text_off_thread } from './import_off_thread';
import type { ImportResult } from './request_shape';

const FILE_FILTER = { name: 'Collection / spec / curl', extensions: ['json', 'yaml', 'yml', 'txt', 'sh', 'curl'] };

/** A failure as the error line shows it: without a leading "Error:" and the blanks after it. */
const failure_line = (text: string) => text.replace(/^Error:\s*/, '');

interface Props {
  onImported: (result: ImportResult) => void;
  onImportedEnv: (environment: Environment) => void;
  onClose: () => void;
}

export function ImportDialog({ onImported, onImportedEnv, onClose }: Props) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [message, setMessage] = useState('');

  // One import at a time: the text is read off the page's thread, and a second
  // click meanwhile would import the same text twice.
  const importing = useRef(false);

  const run_import = async () => {
    if (importing.current) return;
    importing.current = true;
    setError('');
    setMessage('');
    let outcome;
    try {
      outcome = await import_text_off_thread(text);
    } finally {
      importing.current = false;
    }
    if (!outcome.ok) {
      setError(failure_line(outcome.error));
      return;
    }
    if (outcome.collection) onImported(outcome.collection);
    if (outcome.environment) onImportedEnv(outcome.environment);
    setText('');
    setMessage(outcome.message);
  };

  const choose_file = async () => {
    setError('');
    try {
      const path = await open_file_dialog(FILE_FILTER);
      if (typeof path === 'string' && path !== '') setText(await read_text_file(path));
    } catch (e) {
      setError(failure_line(display_failure(e)));
    }
  };

  return (
    <Dialog className="importpanel" label="Import" title="Import" onClose={onClose}>
      <p className="set-note">Postman collection or environment, an OpenAPI / Swagger spec (JSON or YAML), or a curl command.</p>
      <div className="import-actions">
        <button type="button" className="ghost" onClick={() => void choose_file()}>
          Choose file…
        </button>
        {text !== '' && (
          <button type="button" className="send" onClick={() => void run_import()}>
            Import
          </button>
        )}
      </div>
      <textarea
        className="import-text mono"
        spellCheck={false}
        placeholder="…or paste a collection, spec, or curl command here"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {error && <p className="import-error">{error}</p>}
      {message && <p className="import-message">{message}</p>}
    </Dialog>
  );
}
