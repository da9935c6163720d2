// The Visualize tab: a JSON response rendered through the request's template
// inside a frame with every sandbox restriction (no scripts, no forms, no same
// origin), so nothing in a template or a response can act.
import { useMemo, useState } from 'react';
import type { JsonValue } from './json_values';
import { DEFAULT_VISUALIZER_TEMPLATE, render_template, visualizer_document } from './template';

interface Props {
  /** The parsed (masked) response body. */
  data: JsonValue;
  /** The request's saved template; blank means the default one. */
  template: string;
  onTemplateChange: (template: string) => void;
}

type Rendered = { ok: true; document: string } | { ok: false; error: string };

function render(template: string, data: JsonValue): Rendered {
  try {
    const used = template.trim() === '' ? DEFAULT_VISUALIZER_TEMPLATE : template;
    return { ok: true, document: visualizer_document(render_template(used, data)) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

export function Visualizer({ data, template, onTemplateChange }: Props) {
  const [editing, setEditing] = useState(() => template.trim() === '');
  const rendered = useMemo(() => render(template, data), [template, data]);
  return (
    <div className="vizpane">
      <div className="viztools">
        <span className="viznote">
          Render the JSON response through a template ({'{{path}}'}, {'{{#each}}'}, {'{{#if}}'}). Save to keep it.
        </span>
        <button type="button" className={editing ? 'ghost on' : 'ghost'} aria-pressed={editing} onClick={() => setEditing(!editing)}>
          Template
        </button>
      </div>
      {editing && (
        <textarea
          className="tarea viztemplate"
          spellCheck={false}
          value={template}
          placeholder={DEFAULT_VISUALIZER_TEMPLATE}
          onChange={(e) => onTemplateChange(e.target.value)}
        />
      )}
      {rendered.ok ? (
        <iframe className="vizframe" title="Visualization" sandbox="" srcDoc={rendered.document} style={{ minHeight: 240 }} />
      ) : (
        <div className="vizerror" style={{ color: 'var(--pv-danger)' }}>
          {rendered.error}
        </div>
      )}
    </div>
  );
}
