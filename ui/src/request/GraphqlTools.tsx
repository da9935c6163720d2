// The GraphQL body's editor: the query and variables areas with the schema
// tools (introspection, the root fields, a skeleton inserted with one click).
import { useState, type ReactNode } from 'react';
import { display_failure, vaviz_send } from '../bridge';
import type { EditorState } from './editor_model';
import { introspection_spec, parse_schema, query_skeleton, type GraphqlField, type GraphqlSchema } from './graphql';
import { parse_json } from './json_values';
import type { SendContext } from './send_spec';

interface Props {
  s: EditorState;
  ctx: SendContext;
  onQuery: (query: string) => void;
  children: ReactNode;
}

async function introspect(s: EditorState, ctx: SendContext): Promise<GraphqlSchema> {
  const response = await vaviz_send(introspection_spec(s, ctx));
  const parsed = parse_json(response.body);
  if (!parsed.ok) throw new Error('The introspection answer is not JSON.');
  return parse_schema(parsed.value);
}

function FieldGroup({ title, fields, onPick }: { title: string; fields: GraphqlField[]; onPick: (f: GraphqlField) => void }) {
  if (fields.length === 0) return null;
  return (
    <div className="gqlgroup">
      <div className="rlabel">{title}</div>
      {fields.map((f) => (
        <button key={f.name} type="button" className="gqlfield" title={`${f.name}: ${f.type}`} onClick={() => onPick(f)}>
          <span className="mono">{f.name}</span> <span className="faint">{f.type}</span>
        </button>
      ))}
    </div>
  );
}

export function GraphqlTools({ s, ctx, onQuery, children }: Props) {
  const [schema, setSchema] = useState<GraphqlSchema | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      setSchema(await introspect(s, ctx));
    } catch (e) {
      setError(e instanceof Error ? e.message : display_failure(e));
      setSchema(null);
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="gqltools">
      <div className="gqlhead">
        <span className="rlabel">Query</span>
        <button type="button" className="ghost" title="Fetch the schema from this endpoint" disabled={running || s.url.trim() === ''} onClick={() => void run()}>
          {running ? 'Introspecting…' : schema ? 'Re-introspect' : 'Introspect schema'}
        </button>
      </div>
      {children}
      {error !== null && <div className="errbar gqlerr">{error}</div>}
      {schema !== null && (
        <div className="gqlschema">
          <div className="hint">Schema · click a field to insert a query</div>
          <FieldGroup title="Query" fields={schema.queries} onPick={(f) => onQuery(query_skeleton(schema, f, false))} />
          <FieldGroup title="Mutation" fields={schema.mutations} onPick={(f) => onQuery(query_skeleton(schema, f, true))} />
        </div>
      )}
    </div>
  );
}
