// The request defaults of one scope (the app's in the settings dialog, an
// environment's in its editor): time-out, redirects, TLS verification and the
// default headers, each row able to inherit.
import type { ScopeDefaults } from '../request/effective_settings';
import type { Pair } from '../workspace/document';
import {
  choose_flag,
  choose_number,
  flag_choice,
  inherit_label,
  number_choice,
  set_headers,
  type_number,
  type FlagKey,
  type NumberKey,
  type Scope,
} from './request_defaults';

interface Props {
  value: ScopeDefaults | null;
  onChange: (next: ScopeDefaults | null) => void;
  scope: Scope;
}

interface NumberRow {
  label: string;
  key: NumberKey;
  nullLabel: string | null;
  numberLabel: string;
  placeholder: string;
  unit: string;
}

const TIMEOUT: NumberRow = { label: 'Timeout', key: 'timeout_ms', nullLabel: 'No timeout', numberLabel: 'After', placeholder: '30000', unit: 'ms' };
const REDIRECT_LIMIT: NumberRow = { label: 'Redirect limit', key: 'max_redirects', nullLabel: null, numberLabel: 'At most', placeholder: '10', unit: 'hops' };

export function RequestDefaultsEditor({ value, onChange, scope }: Props) {
  const headers = value?.headers ?? [];
  const setHeader = (i: number, pair: Pair) => onChange(set_headers(value, headers.map((h, j) => (j === i ? pair : h))));

  return (
    <div className="reqdefaults">
      <NumberSetting row={TIMEOUT} value={value} onChange={onChange} scope={scope} />
      <FlagSetting label="Follow redirects" flag="follow_redirects" value={value} onChange={onChange} scope={scope} />
      {value?.follow_redirects !== false && <NumberSetting row={REDIRECT_LIMIT} value={value} onChange={onChange} scope={scope} />}
      <FlagSetting label="Verify TLS" flag="verify_tls" value={value} onChange={onChange} scope={scope} />
      {value?.verify_tls === false && (
        <div className="tlswarn">Warning: every request in this scope will accept self-signed and invalid certificates.</div>
      )}
      <div className="rd-row rd-headers">
        <span className="rd-label">Default headers</span>
        <div className="rd-headerlist">
          {headers.map(([name, v], i) => (
            <div className="rd-header" key={i}>
              <input aria-label={`Header ${i + 1} name`} placeholder="Header name" value={name} onChange={(e) => setHeader(i, [e.target.value, v])} />
              <input
                aria-label={`Header ${i + 1} value`}
                placeholder="Value — {{vars}} are substituted"
                value={v}
                onChange={(e) => setHeader(i, [name, e.target.value])}
              />
              <button type="button" className="linklike" title="Remove header" onClick={() => onChange(set_headers(value, headers.filter((_, j) => j !== i)))}>
                Remove
              </button>
            </div>
          ))}
          <button type="button" className="linklike" onClick={() => onChange(set_headers(value, [...headers, ['', '']]))}>
            Add default header
          </button>
          <div className="set-note">Added to every request in this scope that does not already set that header itself.</div>
        </div>
      </div>
    </div>
  );
}

function NumberSetting({ row, value, onChange, scope }: { row: NumberRow } & Props) {
  // A row without a null entry (the redirect limit) shows a stored null as an empty number field.
  const stored_choice = number_choice(value, row.key);
  const choice = stored_choice === 'null' && row.nullLabel === null ? 'number' : stored_choice;
  const stored = value?.[row.key];
  return (
    <div className="rd-row">
      <span className="rd-label">{row.label}</span>
      <select
        aria-label={row.label}
        value={choice}
        onChange={(e) => onChange(choose_number(value, row.key, e.target.value as 'inherit' | 'null' | 'number'))}
      >
        <option value="inherit">{inherit_label(row.key, scope)}</option>
        {row.nullLabel !== null && <option value="null">{row.nullLabel}</option>}
        <option value="number">{row.numberLabel}</option>
      </select>
      {choice === 'number' && (
        <>
          <input
            type="number"
            min={0}
            aria-label={`${row.label} value`}
            placeholder={row.placeholder}
            value={typeof stored === 'number' ? stored : ''}
            onChange={(e) => onChange(type_number(value, row.key, e.target.value))}
          />
          <span className="rd-unit">{row.unit}</span>
        </>
      )}
    </div>
  );
}

function FlagSetting({ label, flag, value, onChange, scope }: { label: string; flag: FlagKey } & Props) {
  return (
    <div className="rd-row">
      <span className="rd-label">{label}</span>
      <select aria-label={label} value={flag_choice(value, flag)} onChange={(e) => onChange(choose_flag(value, flag, e.target.value as 'inherit' | 'on' | 'off'))}>
        <option value="inherit">{inherit_label(flag, scope)}</option>
        <option value="on">On</option>
        <option value="off">Off</option>
      </select>
    </div>
  );
}
