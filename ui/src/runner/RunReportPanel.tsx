// The run report panel and the run tab of the tabs bar.
import { memo } from 'react';
import type { RunResult } from './run_engine';
import { report_heading } from './run_orchestration';
import { useRunReport, useRunner } from './runner_state';

export function RunReportPanel() {
  const runner = useRunner();
  const { report, running } = useRunReport();
  if (report === null) return null;
  return (
    <div className="runreport">
      <div className="rr-head">
        <span className="rr-title">{report_heading(report, running)}</span>
        <span className="rr-actions">
          {running ? (
            <button type="button" className="ghost" title="Stop after the current request" onClick={runner.stop}>
              Stop
            </button>
          ) : (
            report.results.length > 0 && (
              <>
                <button type="button" className="ghost" title="Export a JUnit XML report for CI" onClick={() => void runner.exportReport('junit')}>
                  JUnit
                </button>
                <button type="button" className="ghost" title="Export a JSON report" onClick={() => void runner.exportReport('json')}>
                  JSON
                </button>
              </>
            )
          )}
          <button type="button" className="ghost" onClick={runner.closeReport}>
            Close
          </button>
        </span>
      </div>
      <div className="rr-rows">
        {report.results.map((r, i) => (
          <ResultRow key={i} result={r} />
        ))}
      </div>
    </div>
  );
}

// A result never changes once it exists, so its row is drawn once.
const ResultRow = memo(function ResultRow({ result: r }: { result: RunResult }) {
  return (
    <div className="runrow">
      <span className={'st ' + (r.ok ? 'ok' : 'bad')}>{r.status === 0 ? 'err' : r.status}</span>
      {r.iteration !== undefined && (
        <span className="rr-iter" title="data iteration">
          #{r.iteration + 1}
        </span>
      )}
      <span className="rr-name">{r.name}</span>
      {!r.ok && <span className="rr-why">{r.error ?? r.assertions.find((a) => !a.ok)?.name}</span>}
      <span className="rr-ms">{r.durationMs} ms</span>
    </div>
  );
});

export function RunTab() {
  const runner = useRunner();
  const { report, running } = useRunReport();
  if (report === null) return null;
  const colour = running ? 'running' : report.failed > 0 ? 'bad' : 'ok';
  return (
    <div className={'tab runtab' + (runner.panelShown ? ' active' : '')}>
      <span className={'tdot ' + colour} />
      <span className="tname" role="button" tabIndex={0} onClick={runner.showPanel} onKeyDown={(e) => e.key === 'Enter' && runner.showPanel()}>
        {running ? 'Running…' : 'Run'} · {report.collection}
      </span>
      <span
        className="x"
        role="button"
        tabIndex={0}
        aria-label="Close run results"
        onClick={runner.closeReport}
        onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && runner.closeReport()}
      >
        ×
      </span>
    </div>
  );
}
