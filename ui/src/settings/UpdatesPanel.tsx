// The manual update check: asked only when the user runs it; never installs.
import { useState } from 'react';
import { check_for_update, open_external, read_update_manifest } from '../bridge';
import {
  MANUAL_INSTALL_TEXT,
  NO_CHECK_YET,
  UPDATE_TITLES,
  download_address,
  origin_of,
  published_is_newer,
  run_update_check,
  update_detail,
  type UpdateResult,
} from './update_rules';

export function UpdatesPanel({ version }: { version: string }) {
  const [result, setResult] = useState<UpdateResult | null>(null);
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    const outcome = await run_update_check({ read_update_manifest, check_for_update }, version);
    setResult(outcome);
    setChecking(false);
  };
  return (
    <div className="updates">
      <button type="button" className="ghost" disabled={checking} onClick={() => void check()}>
        {checking ? 'Checking for updates' : 'Check for updates'}
      </button>
      {result === null && !checking && <p className="set-note">{NO_CHECK_YET}</p>}
      {result !== null && (
        <div className={'update-status updbox ' + result.kind} role="status">
          <b>{UPDATE_TITLES[result.kind]}</b>
          <p>{update_detail(result)}</p>
          <ResultLines result={result} />
        </div>
      )}
    </div>
  );
}

function DownloadLink({ feed }: { feed: string }) {
  const address = download_address(feed);
  if (address === null) return null;
  return (
    <button type="button" className="linklike" onClick={() => open_external(address, origin_of(feed)).catch(() => {})}>
      {address}
    </button>
  );
}

function ResultLines({ result }: { result: UpdateResult }) {
  switch (result.kind) {
    case 'current':
      return <p>{`You are on ${result.status.currentVersion}. Checked ${result.status.feed}`}</p>;
    case 'available': {
      const s = result.status;
      const published = s.publishedAt ? ` (${s.publishedAt})` : '';
      return (
        <>
          <p>{`You are on ${s.currentVersion}. Version ${s.version ?? 'unknown'} is published${published}. Checked ${s.feed}`}</p>
          {s.notes && <p className="release-notes">{s.notes}</p>}
          <p>{MANUAL_INSTALL_TEXT}</p>
          <DownloadLink feed={s.feed} />
        </>
      );
    }
    case 'unknown':
      return <p>{`The check reported: ${result.error}`}</p>;
    case 'no-updater': {
      const m = result.manifest;
      return (
        <>
          {m.updaterNote && <p>{m.updaterNote}</p>}
          {published_is_newer(result.currentVersion, m.version) === true && <DownloadLink feed={m.feed} />}
          <p>{`Read ${m.feed}`}</p>
        </>
      );
    }
  }
}
