// The most recent sends and WebSocket connections, newest first.
import type { HistoryEntry } from '../workspace/document';
import { history_status, history_url } from './history_rules';

interface Props {
  history: HistoryEntry[];
  onOpen: (entry: HistoryEntry) => void;
  onClear: () => void;
}

export function HistoryRail({ history, onOpen, onClear }: Props) {
  return (
    <div className="history">
      <div className="rlabel history-head">
        History
        {history.length > 0 && (
          <button type="button" className="linklike" onClick={onClear}>
            Clear
          </button>
        )}
      </div>
      {history.length === 0 && <div className="noitems">Sent requests appear here.</div>}
      {history.map((h) => {
        const status = history_status(h.status);
        return (
          <button type="button" key={h.id} className="hrow" onClick={() => onOpen(h)}>
            <span className={'m ' + h.method.toLowerCase()}>{h.method}</span>
            <span className={'hstatus ' + (status.ok ? 'ok' : 'bad')}>{status.text}</span>
            <span className="hurl mono">{history_url(h.url)}</span>
          </button>
        );
      })}
    </div>
  );
}
