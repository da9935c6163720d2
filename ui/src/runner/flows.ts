// Flows: saved requests from any collections chained step by step, each step
// handed the values that earlier steps captured.
import type { Json } from '../bridge';
import { failure_text, strip_error_prefix } from '../bridge';
import { apply_captures } from '../request/captures';
import { append_query } from '../request/encoding';
import { merge_scopes, placeholder_names } from '../request/placeholders';
import { body_resolver, send_resolver, used_secret_vars } from '../request/send_spec';
import { split_secret_vars } from '../request/vault_refs';
import type { Collection, Pair, SavedRequest } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import { capture_rules, type SendOperation } from './run_engine';

export interface FlowStep {
  id: string;
  collection_id: string;
  request_id: string;
}

export interface Flow {
  id: string;
  name: string;
  steps: FlowStep[];
}

export interface FoundRequest {
  req: SavedRequest;
  collection: Collection;
}

export interface FlowNode {
  found: FoundRequest | null;
  produces: string[];
  consumes: string[];
}

export interface FlowEdge {
  from: number;
  to: number;
  names: string[];
}

/** The request of a step, searched by id in every collection; null for a missing step. */
export function find_step_request(collections: readonly Collection[], request_id: string): FoundRequest | null {
  for (const collection of collections) {
    const entry = walk_requests(collection).find((e) => e.req.id === request_id);
    if (entry) return { req: entry.req, collection };
  }
  return null;
}

function distinct(names: string[]): string[] {
  return Array.from(new Set(names));
}

export function consumed_names(req: SavedRequest): string[] {
  const texts = [req.url, req.body ?? '', ...req.headers.flat(), ...req.params.flat()];
  return distinct(texts.flatMap((t) => placeholder_names(t)));
}

export function produced_names(req: SavedRequest): string[] {
  return distinct(capture_rules(req).map((c) => c.var).filter((name) => name !== ''));
}

export function flow_nodes(flow: Flow, collections: readonly Collection[]): FlowNode[] {
  return flow.steps.map((step) => {
    const found = find_step_request(collections, step.request_id);
    return found === null ? { found, produces: [], consumes: [] } : { found, produces: produced_names(found.req), consumes: consumed_names(found.req) };
  });
}

/** For each consumed name, the nearest earlier producer; grouped by (from, to), names in discovery order. */
export function flow_edges(nodes: readonly FlowNode[]): FlowEdge[] {
  const edges: FlowEdge[] = [];
  nodes.forEach((node, to) => {
    for (const name of node.consumes) {
      let from = -1;
      for (let i = to - 1; i >= 0; i--) {
        if (nodes[i].produces.includes(name)) {
          from = i;
          break;
        }
      }
      if (from < 0) continue;
      const edge = edges.find((e) => e.from === from && e.to === to);
      if (edge) edge.names.push(name);
      else edges.push({ from, to, names: [name] });
    }
  });
  return edges;
}

/** Every consumed name that no earlier step produces, once, in order of first occurrence. */
export function flow_needs(nodes: readonly FlowNode[]): string[] {
  const produced = new Set<string>();
  const needs: string[] = [];
  for (const node of nodes) {
    for (const name of node.consumes) if (!produced.has(name) && !needs.includes(name)) needs.push(name);
    for (const name of node.produces) produced.add(name);
  }
  return needs;
}

/** The needs that the globals and the environment leave without a value or with blank text only. */
export function unresolved_needs(needs: readonly string[], globals: readonly Pair[], envVars: readonly Pair[]): string[] {
  const values = new Map(merge_scopes(globals, envVars));
  return needs.filter((name) => (values.get(name) ?? '').trim() === '');
}

export function needs_warning(unresolved: number, envHasVars: boolean): string {
  const advice = !envHasVars ? 'Select an environment' : `Pick an environment that defines ${unresolved === 1 ? 'it' : 'them'}`;
  return `— ${unresolved} unresolved. ${advice}, or the flow will fail.`;
}

/** The RequestSpec of one flow step. */
export function flow_request_spec(found: FoundRequest, vars: readonly Pair[]): Record<string, Json> {
  const { req, collection } = found;
  const { plain, secret } = split_secret_vars([...vars]);
  // The editor's resolver: vault-held placeholders are written without blanks, the only form the native side fills.
  const fill = send_resolver(plain, secret);
  const headers: Pair[] = req.headers.filter(([name]) => name.trim() !== '').map(([name, value]) => [fill(name), fill(value)]);
  if (typeof req.bearer === 'string' && req.bearer.trim() !== '') headers.push(['Authorization', 'Bearer ' + fill(req.bearer)]);
  const body = req.method.toUpperCase() === 'GET' || !req.body ? null : body_resolver(req.body_type ?? 'json', plain, secret)(req.body);
  const url = append_query(fill(req.url), req.params.map(([n, v]) => [fill(n), fill(v)]));
  return {
    method: req.method,
    url,
    headers,
    body,
    auth: req.auth as Json,
    // Only the secrets the request names are borrowed, as for the editor's send and a collection run.
    secret_vars: used_secret_vars(secret, [url, ...headers.flat(), body]) as unknown as Json,
    guard_private_hosts: collection.shared === true,
  };
}

export type StepState = 'idle' | 'running' | 'pass' | 'fail';

export interface StepStatus {
  state: StepState;
  message?: string;
}

export const MISSING_STEP = 'request not found — it may have been deleted or moved';

interface FlowRunInput {
  flow: Flow;
  collections: readonly Collection[];
  globals: readonly Pair[];
  envVars: readonly Pair[];
}

function response_parts(r: unknown): { status: number; headers: Pair[]; body: string } {
  const o = (typeof r === 'object' && r !== null && !Array.isArray(r) ? r : {}) as Record<string, Json>;
  return {
    status: typeof o.status === 'number' ? o.status : 0,
    headers: Array.isArray(o.headers) ? (o.headers as unknown as Pair[]) : [],
    body: typeof o.body === 'string' ? o.body : '',
  };
}

/** Runs the steps in order and reports each state; the first failure stops the flow. */
export async function run_flow(input: FlowRunInput, send: SendOperation, report: (index: number, status: StepStatus) => void): Promise<void> {
  let captured: Pair[] = [];
  for (let i = 0; i < input.flow.steps.length; i++) {
    const found = find_step_request(input.collections, input.flow.steps[i].request_id);
    if (found === null) {
      report(i, { state: 'fail', message: MISSING_STEP });
      return;
    }
    report(i, { state: 'running' });
    let answer: { status: number; headers: Pair[]; body: string };
    try {
      answer = response_parts(await send(flow_request_spec(found, merge_scopes(input.globals, input.envVars, captured))));
    } catch (e) {
      report(i, { state: 'fail', message: strip_error_prefix(failure_text(e instanceof Error ? e.message : e)) || 'request failed' });
      return;
    }
    if (answer.status >= 400) {
      report(i, { state: 'fail', message: `HTTP ${answer.status} — flow stopped here` });
      return;
    }
    report(i, { state: 'pass' });
    const rules = capture_rules(found.req);
    if (rules.length > 0) captured = merge_scopes(captured, apply_captures(rules, answer.body, answer.headers));
  }
}
