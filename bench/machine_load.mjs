// What else the machine is doing while a bench measures: its load, printed
// beside each row, and the project's test suite, run beside a bench on purpose.
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

/** The machine's load average over the last minute, as /proc/loadavg gives it. */
export function machineLoad() {
  try {
    return readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  } catch {
    return '?';
  }
}

/**
 * The test suite as `./dev test` runs it (each run in a private session bus,
 * tests/run-in-session.sh), from `build` as it stands: nothing is rebuilt. It
 * runs over and over, in a process group of its own, for as long as this
 * process lives; its output goes to a log. Answers the log's path and the
 * function that ends the suite and answers how many runs were begun.
 */
export function besideTests(build, root) {
  const log = path.join(mkdtempSync(path.join(tmpdir(), 'qm-bench-tests-')), 'tests.log');
  const out = openSync(log, 'w');
  const child = spawn(
    'bash',
    ['-c', 'while kill -0 "$2" 2>/dev/null; do dbus-run-session -- "$0/tests/run-in-session.sh" "$1" </dev/null; done', root, build, String(process.pid)],
    { detached: true, stdio: ['ignore', out, out] },
  );
  // True while a process of the group is left.
  const signal = (name) => {
    try {
      process.kill(-child.pid, name);
      return true;
    } catch {
      return false;
    }
  };
  return {
    log,
    stop: async () => {
      signal('SIGTERM');
      // What has not ended a few seconds later is ended for good.
      for (let i = 0; i < 30 && signal(0); i++) await new Promise((r) => setTimeout(r, 100));
      signal('SIGKILL');
      return (readFileSync(log, 'utf8').match(/^==> include rule/gm) ?? []).length;
    },
  };
}
