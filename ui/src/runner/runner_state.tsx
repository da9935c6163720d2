// The window's side of runs: starting collection runs (tree, palette,
// schedules, data files, inbound webhooks), the report on screen, Stop, the
// captured values, the outbound run reports, the schedule tick and the
// webhook listener. Every run keeps its own cancel flag and results, so runs
// going at once never mix their reports, captures or Stop.
import { createContext, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  display_failure,
  in_desktop_shell,
  listen_while,
  open_file_dialog,
  read_text_file,
  save_dialog,
  vaviz_send,
  vaviz_webhook_start,
  write_text_file,
  WEBHOOK_TRIGGER_EVENT,
  type TriggerEvent,
} from '../bridge';
import type { ScopeDefaults } from '../request/effective_settings';
import { useFeedbackActions } from '../feedback/feedback_state';
import { useAppNetwork } from '../settings/app_network';
import { useRequiredContext } from '../required_context';
import type { Collection, Environment, Pair, StoreDoc } from '../workspace/document';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';
import { apply_captured_vars } from './captured_vars';
import { parse_data_file } from './data_file';
import { report_of, run_collection, run_total, type RunReport, type RunResult } from './run_engine';
import {
  environment_question,
  needs_environment_question,
  outbound_body,
  outbound_urls,
  result_line,
  run_start_line,
  type LogLine,
} from './run_orchestration';
import { logging_borrows } from './run_borrows';
import { listener_failure, listener_port, listener_triggers, read_webhooks } from '../tools/webhooks';
import { RunRegistry } from './run_registry';
import { json_report_text, junit_text } from './run_reports';
import { start_schedule_tick } from './scheduler';

/** How long results of a run wait to be drawn together. */
const PROGRESS_BATCH_MS = 200;

export type RunnerDialog = { kind: 'flows' } | { kind: 'flow'; id: string } | { kind: 'schedules' };

/** The report on screen, that of the latest start, and whether its run is still going. */
export interface ShownReport {
  report: RunReport | null;
  running: boolean;
}

export interface Runner {
  /** Whether a report is on screen; the report itself comes through `useRunReport`. */
  hasReport: boolean;
  panelShown: boolean;
  /** The collection of the latest run still going, or none. */
  runningId: string | null;
  runCollection: (collection: Collection, data?: Pair[][] | null) => Promise<RunReport | null>;
  runCollectionById: (id: string) => Promise<RunReport | null>;
  runWithDataFile: (collection: Collection) => Promise<void>;
  stop: () => void;
  showPanel: () => void;
  closeReport: () => void;
  exportReport: (kind: 'junit' | 'json') => Promise<void>;
  /** Captured values from the request editor: into the selected environment. */
  onCaptured: (pairs: Pair[]) => void;
  startWebhookListener: () => Promise<void>;
  /** The selected environment's id, as the window hands it in. */
  environmentId: string | null;
  dialog: RunnerDialog | null;
  openDialog: (dialog: RunnerDialog | null) => void;
}

interface Shown {
  runId: string;
  report: RunReport;
  running: boolean;
}

export const RunnerContext = createContext<Runner | null>(null);
// Apart from the rest, so that a run's progress redraws only what shows the report.
const RunReportContext = createContext<ShownReport | null>(null);

export function useRunner(): Runner {
  return useRequiredContext(RunnerContext, 'useRunner');
}

export function useRunReport(): ShownReport {
  return useRequiredContext(RunReportContext, 'useRunReport');
}

function defaults_of(value: unknown): ScopeDefaults | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as ScopeDefaults) : null;
}

interface Props {
  /** The selected environment's id, or none. */
  environmentId: string | null;
  onSelectEnvironment: (id: string) => void;
  children: ReactNode;
}

export function RunnerProvider({ environmentId, onSelectEnvironment, children }: Props) {
  const { addLog, askConfirm, showError } = useFeedbackActions();
  const { doc, commit, current } = useWorkspace();
  const [shown, setShown] = useState<Shown | null>(null);
  const [panelShown, setPanelShown] = useState(false);
  const [runningId, setRunningId] = useState<string | null>(null);
  const [dialog, openDialog] = useState<RunnerDialog | null>(null);
  const runs = useRef(new RunRegistry()).current;
  const shownReport = useRef<RunReport | null>(null);
  shownReport.current = shown?.report ?? null;
  const environment = useRef(environmentId);
  environment.current = environmentId;
  // A run reads the app defaults in force when it starts, also when Settings saved them a moment ago.
  const appDefaults = useRef<ScopeDefaults | null>(null);
  appDefaults.current = useAppNetwork().requestDefaults;

  // Opening or activating a tab, whichever way, leaves the run report panel.
  const { opened } = useTabs();
  useEffect(() => setPanelShown(false), [opened]);

  const notifyRunning = useCallback(() => setRunningId(runs.runningId()), [runs]);

  const intoEnvironment = useCallback(
    (target: string | null, pairs: Pair[]) => {
      let created: string | null = null;
      commit((d) => {
        const next = apply_captured_vars(d, target, pairs);
        created = next.created;
        return next.doc;
      });
      if (created !== null) onSelectEnvironment(created);
    },
    [commit, onSelectEnvironment],
  );

  const postReports = useCallback(
    (report: RunReport) => {
      for (const url of outbound_urls(read_webhooks(current()))) {
        vaviz_send({ method: 'POST', url, headers: [['Content-Type', 'application/json']], auth: null, body: outbound_body(report) }).then(
          () => addLog('request', 'WEBHOOK', `posted run report to ${url}`, { ok: true }),
          (e) => addLog('error', 'WEBHOOK', `outbound webhook failed: ${String(e)}`, { ok: false }),
        );
      }
    },
    [addLog, current],
  );

  const runCollection = useCallback(
    async (collection: Collection, data: Pair[][] | null = null): Promise<RunReport | null> => {
      const selected = (d: StoreDoc): Environment | undefined =>
        environment.current === null ? undefined : d.environments.find((e) => e.id === environment.current);
      if (needs_environment_question(collection, selected(current()) !== undefined)) {
        const go = await askConfirm(environment_question(collection.name), { title: 'Run collection', confirmLabel: 'Run anyway' });
        if (!go) return null;
      }
      const doc = current();
      const env = selected(doc);
      const run = runs.start(collection.id);
      const rows = data?.length ?? 0;
      const total = run_total(collection, rows);
      const show = (report: RunReport, running: boolean) => {
        if (runs.isShown(run)) setShown({ runId: run.id, report, running });
      };
      notifyRunning();
      setPanelShown(true);
      show(report_of(collection.name, [], total, [], false), true);
      addLog('request', 'RUN', run_start_line(collection, rows));

      // The console and the report on screen follow the run in batches: one render per
      // batch instead of one per result, so a long run is not held up by drawing.
      // Each send's borrows come before its result line, as for the editor's send.
      const results: RunResult[] = [];
      const unshown: LogLine[] = [];
      let timer: ReturnType<typeof setTimeout> | null = null;
      const flush = () => {
        timer = null;
        for (const line of unshown.splice(0)) addLog(line.kind, line.tag, line.message, line.extras);
        show(report_of(collection.name, [...results], total, [], false), true);
      };
      const send = logging_borrows(vaviz_send, (line) => unshown.push(line));
      const report = await run_collection(collection, send, {
        globals: doc.globals,
        envVars: env?.vars ?? [],
        environmentId: env?.id ?? null,
        data,
        cancelled: () => run.cancelled,
        defaults: { app: appDefaults.current, environment: defaults_of(env?.request_defaults) },
        onProgress: (result) => {
          results.push(result);
          unshown.push(result_line(result));
          timer ??= setTimeout(flush, PROGRESS_BATCH_MS);
        },
      });
      if (timer !== null) clearTimeout(timer);
      flush();

      intoEnvironment(env?.id ?? null, report.finalVars);
      runs.finish(run);
      notifyRunning();
      show(report, false);
      postReports(report);
      return report;
    },
    [addLog, askConfirm, current, intoEnvironment, notifyRunning, postReports, runs],
  );

  const runCollectionById = useCallback(
    async (id: string) => {
      const collection = current().collections.find((c) => c.id === id);
      return collection ? runCollection(collection) : null;
    },
    [current, runCollection],
  );

  const runWithDataFile = useCallback(
    async (collection: Collection) => {
      try {
        const path = await open_file_dialog({ name: 'Data (CSV or JSON)', extensions: ['csv', 'json'] });
        if (typeof path !== 'string' || path === '') return;
        const table = parse_data_file(await read_text_file(path));
        if (table.rows.length === 0) {
          showError('The data file has no rows.');
          return;
        }
        void runCollection(collection, table.rows);
      } catch (e) {
        showError(display_failure(e));
      }
    },
    [runCollection, showError],
  );

  const stop = useCallback(() => runs.stopShown(), [runs]);

  const closeReport = useCallback(() => {
    runs.hide();
    setShown(null);
    setPanelShown(false);
  }, [runs]);

  const exportReport = useCallback(
    async (kind: 'junit' | 'json') => {
      const report = shownReport.current;
      if (report === null) return;
      const [name, filter, text] =
        kind === 'junit'
          ? ['vaviz-run.junit.xml', { name: 'JUnit XML', extensions: ['xml'] }, junit_text(report)]
          : ['vaviz-run.json', { name: 'JSON', extensions: ['json'] }, json_report_text(report)];
      try {
        const path = await save_dialog(name, [filter]);
        if (typeof path === 'string' && path !== '') await write_text_file(path, text);
      } catch (e) {
        showError(display_failure(e));
      }
    },
    [showError],
  );

  const onCaptured = useCallback((pairs: Pair[]) => intoEnvironment(environment.current, pairs), [intoEnvironment]);

  const startWebhookListener = useCallback(async () => {
    const config = read_webhooks(current());
    if (config === null) return;
    const port = listener_port(config);
    try {
      await vaviz_webhook_start(port, listener_triggers(config));
    } catch (e) {
      addLog('error', 'WEBHOOK', listener_failure(port, display_failure(e)), { ok: false });
    }
  }, [addLog, current]);

  // The listener starts once the document has inbound triggers, and again when their number or the port changes.
  const hooks = read_webhooks(doc);
  const inboundCount = hooks?.inbound?.length ?? 0;
  const port = hooks ? listener_port(hooks) : 0;
  useEffect(() => {
    if (inboundCount > 0) void startWebhookListener();
  }, [inboundCount, port, startWebhookListener]);

  const runRef = useRef(runCollection);
  runRef.current = runCollection;
  useEffect(
    () =>
      listen_while<TriggerEvent>(WEBHOOK_TRIGGER_EVENT, (e) => {
        const d = current();
        const trigger = read_webhooks(d)?.inbound?.find((t) => t.id === e.payload?.id);
        const collection = trigger && d.collections.find((c) => c.id === trigger.collection_id);
        if (!collection) return;
        addLog('request', 'WEBHOOK', `inbound trigger → ${collection.name}`);
        void runRef.current(collection);
      }),
    [addLog, current],
  );

  useEffect(() => {
    if (!in_desktop_shell()) return;
    return start_schedule_tick({
      current,
      commit,
      busy: () => runs.busy(),
      run: (collection) => runRef.current(collection),
      addLog,
    });
  }, [addLog, commit, current, runs]);

  const value = useMemo<Runner>(
    () => ({
      hasReport: shown !== null,
      panelShown,
      runningId,
      runCollection,
      runCollectionById,
      runWithDataFile,
      stop,
      showPanel: () => setPanelShown(true),
      closeReport,
      exportReport,
      onCaptured,
      startWebhookListener,
      environmentId,
      dialog,
      openDialog,
    }),
    [environmentId, shown !== null, panelShown, runningId, runCollection, runCollectionById, runWithDataFile, stop, closeReport, exportReport, onCaptured, startWebhookListener, dialog],
  );
  const onScreen = useMemo<ShownReport>(() => ({ report: shown?.report ?? null, running: shown?.running ?? false }), [shown]);
  return (
    <RunnerContext.Provider value={value}>
      <RunReportContext.Provider value={onScreen}>{children}</RunReportContext.Provider>
    </RunnerContext.Provider>
  );
}
