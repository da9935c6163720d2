// A virtual display for the window benchmarks, unless one is there already.
// Resolves to the function that ends it.
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export async function virtualDisplay() {
  if (process.env.DISPLAY) return () => {};
  const file = path.join(mkdtempSync(path.join(tmpdir(), 'qm-bench-')), 'display');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', openSync(file, 'w')] });
  for (let i = 0; i < 200; i++) {
    const text = readFileSync(file, 'utf8').trim();
    if (text) {
      process.env.DISPLAY = `:${text}`;
      break;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return () => {
    xvfb.kill();
    rmSync(path.dirname(file), { recursive: true, force: true });
  };
}
