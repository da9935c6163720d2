// The send pipeline behind the editor's Send: the pre-request script, the
// spec (send_spec.ts), the OAuth 2 token, `vaviz_send`, and afterwards the
// history, the Secret Sentinel, the diff, the captures and the test script,
// every step reported to the console. The commands are handed in.
import type { Stage } from '../appearance/layouts';
import { display_failure, type Borrowable, type Json } from '../bridge';
import type { LogExtras, LogKind } from '../feedback/console_model';
import type { Examination, ExamineJob } from './body_worker';
import { apply_captures, is_usable_capture } from './captures';
import type { EditorState } from './editor_model';
import type { Pair } from './pairs';
import type { HttpResponse, SentRequest } from './response_files';
import { diff_responses, type DiffResult, type ResponseSummary } from './response_diff';
import { prepare_send, script_context, type SendContext } from './send_spec';
import { scan_response, type SentinelFinding } from './sentinel';
import { proxy_borrow, UNHIDDEN_NOTE } from './vault_refs';


export interface ScriptCheck {
  name: string;
  passed: boolean;
  error?: string | null;
}

export interface ScriptOutput {
  checks: ScriptCheck[];
  logs: string[];
  varSets: { scope: string; key: string; value: string | null }[];
  request?: { headers: Pair[]; url: string | null; body: string | null } | null;
  error?: string | null;
}

export interface TokenMeta {
  from_cache: boolean;
  expires_in: number;
  token_endpoint_status: number;
}

export interface SendOptions {
  download: boolean;
  saveLog: boolean;
}

export const PLAIN_SEND: SendOptions = { download: false, saveLog: false };

/** The native commands and file saves a send uses. */
export interface SendPorts {
  run_script: (phase: 'pre' | 'test', script: string, context: Json) => Promise<ScriptOutput>;
  oauth_token: (spec: Json, guardPrivateHosts: boolean) => Promise<TokenMeta>;
  send: (spec: Json) => Promise<HttpResponse>;
  save_response: (response: HttpResponse, url: string) => Promise<void>;
  save_request_log: (request: SentRequest, response: HttpResponse) => Promise<void>;
  new_id: () => string;
  /** Scans, diffs and captures from a large body off the page's thread; null (or absent): here. */
  examine?: (job: ExamineJob) => Examination | null;
}

/** What a send tells the editor and the window while it runs. */
export interface SendReport {
  stage: (stage: Stage) => void;
  log: (kind: LogKind, tag: string, message: string, extras?: LogExtras) => void;
  error: (text: string | null) => void;
  streaming: (streamId: string) => void;
  request: (sent: SentRequest) => void;
  /** The response with the Sentinel's findings in it, shown together so that no secret shows unmasked. */
  response: (response: HttpResponse, findings: SentinelFinding[]) => void;
  sent: (entry: { method: string; url: string; status: number; duration_ms: number }) => void;
  captured: (pairs: Pair[]) => void;
  /** The test script's checks arrived; the pane switches to them. */
  checks: (checks: ScriptCheck[]) => void;
}

export interface SendInput {
  state: EditorState;
  ctx: SendContext;
  borrowable: readonly Borrowable[];
  previous: ResponseSummary | null;
  options: SendOptions;
}

export interface SendOutcome {
  findings: SentinelFinding[];
  diff: DiffResult | null;
  borrowLabel: string | null;
  /** The summary the next send's diff compares with. */
  previous: ResponseSummary | null;
}

const s_if = (n: number) => (n === 1 ? '' : 's');

/** "vault name/field" of a listed credential, or null. */
function listed_label(borrowable: readonly Borrowable[], id: string, field: string): string | null {
  const c = borrowable.find((b) => b.id === id);
  return c === undefined ? null : `${c.vault_name}/${field}`;
}

/** The label of the credential a send borrows, with the audit entry it gets. */
export function borrow_of(s: EditorState, ctx: SendContext, borrowable: readonly Borrowable[]): { label: string; message: string } | null {
  if (s.authKind === 'inherit' && ctx.inherited?.vault) {
    const v = ctx.inherited.vault;
    return { label: listed_label(borrowable, v.credential_id, v.field) ?? v.credential_id, message: '· audited · CREDENTIAL_RESOLVED (collection)' };
  }
  if ((s.authKind === 'vault' || s.authKind === 'sigv4' || s.authKind === 'digest') && s.credentialId !== '') {
    const label = listed_label(borrowable, s.credentialId, s.field);
    return label === null ? null : { label, message: '· audited · CREDENTIAL_RESOLVED' };
  }
  return null;
}

function certificate_label(s: EditorState, borrowable: readonly Borrowable[]): string | null {
  if (s.authKind !== 'mtls' || s.mtlsId === '') return null;
  const c = borrowable.find((b) => b.id === s.mtlsId);
  return c === undefined ? s.mtlsId : `${c.vault_name}/${c.name}`;
}

function passes_sets(out: ScriptOutput): Pair[] {
  return (out.varSets ?? []).filter((v) => v.value !== null && v.value !== undefined).map((v) => [v.key, String(v.value)]);
}

/** Later pairs override earlier ones of the same name, an empty value included. */
function overlay(vars: Pair[], sets: Pair[]): Pair[] {
  const map = new Map(vars);
  for (const [k, v] of sets) map.set(k, v);
  return Array.from(map);
}

export async function send_request(input: SendInput, ports: SendPorts, report: SendReport): Promise<SendOutcome> {
  const { state: s, ctx, borrowable } = input;
  const outcome: SendOutcome = { findings: [], diff: null, borrowLabel: null, previous: input.previous };
  report.stage('build');
  report.error(null);
  const streamId = ports.new_id();
  report.streaming(streamId);

  const fail = (e: unknown) => {
    const text = display_failure(e);
    report.error(text);
    report.log('error', s.method, text, { ok: false });
    report.stage('audit');
  };

  try {
    let url = s.url;
    let body = s.body;
    let vars: Pair[] = ctx.envVars;
    let scriptHeaders: Pair[] = [];
    if (s.preScript.trim() !== '') {
      const context = {
        request: {
          method: s.method,
          url: s.url,
          headers: s.headers.filter(([n]) => n.trim() !== ''),
          body: s.bodyType === 'none' || s.body === '' ? null : s.body,
        },
        variables: script_context(ctx.envVars),
      };
      const out = await ports.run_script('pre', s.preScript, context as unknown as Json);
      for (const line of out.logs ?? []) report.log('request', 'SCRIPT', line);
      // An error is any text, an empty one too: only null means the script did not fail.
      if (typeof out.error === 'string') report.log('error', 'SCRIPT', `pre-request: ${out.error}`, { ok: false });
      const sets = passes_sets(out);
      if (sets.length > 0) {
        report.captured(sets);
        vars = overlay(vars, sets);
      }
      if (out.request) {
        scriptHeaders = out.request.headers ?? [];
        if (out.request.url !== null && out.request.url !== undefined) url = out.request.url;
        if (out.request.body !== null && out.request.body !== undefined) body = out.request.body;
      }
    }

    const prepared = prepare_send(s, ctx, { url, body, vars, headers: scriptHeaders }, streamId);
    if (!prepared.ok) {
      if (prepared.kind === 'failure') {
        fail(prepared.error);
        return outcome;
      }
      report.error(prepared.error);
      if (prepared.kind === 'unresolved') {
        report.log('error', s.method, `unresolved ${prepared.names.map((n) => `{{${n}}}`).join(', ')}`, { ok: false });
      }
      report.stage('idle');
      return outcome;
    }

    report.stage('borrow');
    let label: string | null = null;
    if (s.authKind === 'oauth2') {
      const meta = await ports.oauth_token(prepared.spec.oauth2, prepared.spec.guard_private_hosts === true);
      label = listed_label(borrowable, s.oauth.credentialId, s.oauth.field) ?? s.oauth.credentialId;
      if (meta.from_cache) {
        report.log('borrow', 'TOKEN', `reused cached access token · ~${meta.expires_in}s left`);
      } else {
        report.log('borrow', 'BORROW', '· audited · CREDENTIAL_RESOLVED', { strong: label });
        const ok = meta.token_endpoint_status < 400;
        report.log(ok ? 'request' : 'error', 'TOKEN', String((prepared.spec.oauth2 as { token_url: string }).token_url), {
          status: meta.token_endpoint_status,
          ok,
        });
      }
    }
    // Vault credentials and certificates are borrowed by the native side during
    // the send itself, so their audit entries follow its answer.
    const borrow = s.authKind === 'oauth2' ? null : borrow_of(s, ctx, borrowable);
    if (borrow !== null) label = borrow.label;
    const certificate = certificate_label(s, borrowable);
    if (label === null && certificate !== null) label = certificate;

    const sentRequest: SentRequest = { method: s.method, url: prepared.url, headers: prepared.display, body: prepared.body };
    report.request(sentRequest);

    // The proxy's password is borrowed by the native side with the send, whatever the credential.
    const proxyLabel = proxy_borrow(prepared.spec.proxy as { credential_id?: string; field?: string } | null | undefined);

    report.stage('dispatch');
    let response: HttpResponse;
    try {
      response = await ports.send(prepared.spec);
    } catch (e) {
      if (borrow !== null) report.log('error', 'BORROW', '· send failed · release not confirmed', { strong: borrow.label, ok: false });
      if (proxyLabel !== null) report.log('error', 'BORROW', '· egress proxy · send failed · release not confirmed', { strong: proxyLabel, ok: false });
      if (certificate !== null) report.log('error', 'BORROW', '· client certificate + key · send failed', { strong: certificate, ok: false });
      throw e;
    }

    report.stage('audit');
    // A borrow whose value is too short or common to hide says so in its entry.
    const unhidden = new Set(response.unhidden_values ?? []);
    const noted = (message: string, which: string) => (unhidden.has(which) ? message + UNHIDDEN_NOTE : message);
    if (borrow !== null) report.log('borrow', 'BORROW', noted(borrow.message, 'credential'), { strong: borrow.label });
    if (certificate !== null) report.log('borrow', 'BORROW', '· client certificate + key · audited', { strong: certificate });
    for (const v of prepared.secretVars) {
      report.log('borrow', 'BORROW', noted('· audited · CREDENTIAL_RESOLVED', `{{${v.name}}}`), { strong: `{{${v.name}}}` });
    }
    if (proxyLabel !== null) {
      report.log('borrow', 'BORROW', noted('· egress proxy · audited · CREDENTIAL_RESOLVED', 'proxy password'), { strong: proxyLabel });
    }
    const ok = response.status < 400;
    const duration = response.duration_ms ?? 0;
    const current: ResponseSummary = { status: response.status, durationMs: duration, body: response.body };
    const rules = ok ? s.captures.filter(is_usable_capture) : [];
    const off = ports.examine?.({ headers: response.headers, current: { ...current, body: response.body }, previous: input.previous, rules }) ?? null;
    // A large body's findings come from the worker; until then the pane keeps the streamed view, masked piece by piece.
    const findings = off === null ? scan_response(response.headers, response.body) : await off.findings;
    outcome.findings = findings;
    report.response(response, findings);
    outcome.borrowLabel = ok ? label : null;
    report.sent({ method: s.method, url: prepared.url, status: response.status, duration_ms: duration });
    report.log(ok ? 'request' : 'error', s.method, `${duration} ms · ${prepared.url}`, {
      status: response.status,
      ok,
      detail: {
        method: s.method,
        url: prepared.url,
        reqHeaders: prepared.display,
        reqBody: prepared.body,
        status: response.status,
        respHeaders: response.headers,
        respBody: response.body,
        durationMs: duration,
      },
    });

    if (findings.length > 0) {
      const labels = [...new Set(findings.map((f) => f.label))].join(', ');
      report.log('error', 'SECRET', `${findings.length} un-vaulted secret${s_if(findings.length)} in the response — ${labels}`, { ok: false });
    }

    const checked =
      off === null
        ? {
            diff: input.previous === null ? null : diff_responses(input.previous, current),
            captured: rules.length > 0 ? apply_captures(rules, response.body, response.headers) : [],
          }
        : await off.checked;
    outcome.diff = checked.diff;
    outcome.previous = current;
    if (checked.captured.length > 0) report.captured(checked.captured);

    if (s.testScript.trim() !== '') {
      const context = {
        request: { method: s.method, url: prepared.url, headers: prepared.headers, body: prepared.body },
        response: { code: response.status, status: '', responseTime: duration, headers: response.headers, body: response.body },
        variables: script_context(ctx.envVars),
      };
      const out = await ports.run_script('test', s.testScript, context as unknown as Json);
      for (const line of out.logs ?? []) report.log('request', 'SCRIPT', line);
      const sets = passes_sets(out);
      if (sets.length > 0) report.captured(sets);
      const checks = out.checks ?? [];
      if (checks.length > 0) {
        const passed = checks.filter((c) => c.passed).length;
        const all = passed === checks.length;
        report.log(all ? 'request' : 'error', 'CHECK', `${passed}/${checks.length} passed`, { ok: all });
        for (const c of checks) if (!c.passed) report.log('error', 'CHECK', `${c.name}: ${c.error ?? ''}`, { ok: false });
        report.checks(checks);
      }
      if (typeof out.error === 'string') report.log('error', 'SCRIPT', `test: ${out.error}`, { ok: false });
    }

    if (input.options.download) await ports.save_response(response, prepared.url);
    if (input.options.saveLog) await ports.save_request_log(sentRequest, response);
  } catch (e) {
    fail(e);
  }
  return outcome;
}
