// The mock server dialog: routes from a collection's saved examples or from an
// API description, served on a local port until stopped. The server belongs to
// the native side and keeps running when the dialog closes.
import { useEffect, useMemo, useState } from 'react';
import {
  display_failure,
  open_file_dialog,
  read_text_file,
  vaviz_mock_start,
  vaviz_mock_status,
  vaviz_mock_stop,
  type MockStatus,
} from '../bridge';
import { Dialog } from '../widgets/Dialog';
import type { Collection } from '../workspace/document';
import { plural } from './formats';
import { routes_from_examples, routes_from_spec, routes_summary, type SpecRoutes } from './mock_routes';
import { port_from_input } from './webhooks';

export const DEFAULT_MOCK_PORT = 4600;
const TEMPLATED_SHOWN = 6;

type Source = 'examples' | 'spec';
type LoadedSpec = SpecRoutes & { file: string };

const file_name = (path: string) => path.split('/').pop() || path;

export function MockDialog({ collections, onClose }: { collections: Collection[]; onClose: () => void }) {
  const [status, setStatus] = useState<MockStatus | null>(null);
  const [source, setSource] = useState<Source>('examples');
  const [collectionId, setCollectionId] = useState(collections[0]?.id ?? '');
  const [spec, setSpec] = useState<LoadedSpec | null>(null);
  const [port, setPort] = useState(String(DEFAULT_MOCK_PORT));
  const [error, setError] = useState('');

  useEffect(() => {
    vaviz_mock_status().then(setStatus, () => {});
  }, []);

  const collection = collections.find((c) => c.id === collectionId) ?? null;
  const routes = useMemo(
    () => (source === 'spec' ? (spec?.routes ?? []) : collection ? routes_from_examples(collection) : []),
    [source, spec, collection],
  );

  const choose = (next: Source) => {
    setSource(next);
    setError('');
  };

  const pickSpec = async () => {
    try {
      const picked = await open_file_dialog({ name: 'OpenAPI / Swagger spec', extensions: ['json', 'yaml', 'yml'] });
      if (typeof picked !== 'string' || picked === '') return;
      const generated = routes_from_spec(await read_text_file(picked));
      setSpec({ ...generated, file: file_name(picked) });
      setError(generated.routes.length === 0 ? 'That spec declares no JSON responses to generate from — nothing to serve.' : '');
    } catch (e) {
      setSpec(null);
      setError(display_failure(e));
    }
  };

  const run = async (step: () => Promise<MockStatus>) => {
    setError('');
    try {
      setStatus(await step());
    } catch (e) {
      setError(display_failure(e));
    }
  };

  const running = status?.running === true;
  return (
    <Dialog className="mockdialog" label="Mock server" title="Mock server" onClose={onClose}>
      <p className="hint">Serve a fixture API on a local port — from a collection's saved examples, or straight from an API spec. Runs while the app is open.</p>
      {running && status && (
        <div className="toolstatus">
          <span className="dot" /> Running on <span className="mono">http://127.0.0.1:{status.port}</span> · {plural(status.routes, 'route')}{' '}
          <button type="button" className="linklike" onClick={() => void run(vaviz_mock_stop)}>
            Stop
          </button>
        </div>
      )}
      <div className="seg" role="radiogroup" aria-label="Mock source">
        {(['examples', 'spec'] as const).map((s) => (
          <button key={s} type="button" role="radio" aria-checked={source === s} className={source === s ? 'on' : ''} onClick={() => choose(s)}>
            {s === 'examples' ? 'Saved examples' : 'OpenAPI spec'}
          </button>
        ))}
      </div>
      {source === 'examples' ? (
        <select aria-label="Collection to serve" value={collectionId} onChange={(e) => setCollectionId(e.target.value)}>
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      ) : (
        <button type="button" className="ghost pickspec" onClick={() => void pickSpec()}>
          {spec ? `${spec.title ?? spec.file} · ${spec.file}` : 'Choose an OpenAPI or Swagger file…'}
        </button>
      )}
      <div className="toolrow">
        port{' '}
        <input className="portfield" aria-label="Mock server port" inputMode="numeric" value={port} onChange={(e) => setPort(e.target.value)} />
        <button
          type="button"
          className="send mockstart"
          disabled={routes.length === 0}
          onClick={() => void run(() => vaviz_mock_start(port_from_input(port), routes))}
        >
          {running ? 'Restart' : 'Start'}
        </button>
      </div>
      <div className="mocksummary">{routes_summary(routes, source)}</div>
      <SourceNotes source={source} routes={routes.length} spec={spec} />
      {error && <div className="errline">{error}</div>}
    </Dialog>
  );
}

function SourceNotes({ source, routes, spec }: { source: Source; routes: number; spec: LoadedSpec | null }) {
  if (source === 'examples') {
    return routes === 0 ? <p className="hint">No saved examples yet — send a request and choose “Save example” to add a route to serve.</p> : null;
  }
  if (!spec) {
    return (
      <p className="hint">
        Pick an OpenAPI 3.x or Swagger 2.0 file. Each operation's declared JSON response becomes a route, with the body generated from its schema.
      </p>
    );
  }
  const more = spec.templated.length - TEMPLATED_SHOWN;
  return (
    <>
      {spec.skipped > 0 && <p className="hint">{plural(spec.skipped, 'operation')} skipped — no JSON response declared to generate from.</p>}
      {spec.templated.length > 0 && (
        <div className="hint templated">
          <p>
            <b>Path parameters are pinned to one example value.</b> The mock matches paths exactly, so only these exact URLs respond — any other id returns 404.
          </p>
          <ul>
            {spec.templated.slice(0, TEMPLATED_SHOWN).map((t) => (
              <li key={t} className="mono">
                {t}
              </li>
            ))}
          </ul>
          {more > 0 && <p>…and {more} more.</p>}
        </div>
      )}
    </>
  );
}
