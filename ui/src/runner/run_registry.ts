// The runs in progress. Each run has its own id and cancel flag; the report
// on screen is that of the latest start, and Stop reaches only that run.
import { new_id } from '../workspace/ids';

export interface ActiveRun {
  readonly id: string;
  readonly collectionId: string;
  cancelled: boolean;
}

export class RunRegistry {
  private active: ActiveRun[] = [];
  private shown: string | null = null;

  /** A new run, which becomes the one on screen. */
  start(collectionId: string): ActiveRun {
    const run: ActiveRun = { id: new_id(), collectionId, cancelled: false };
    this.active = [...this.active, run];
    this.shown = run.id;
    return run;
  }

  finish(run: ActiveRun): void {
    this.active = this.active.filter((r) => r !== run);
  }

  isShown(run: ActiveRun): boolean {
    return this.shown === run.id;
  }

  /** The report on screen was closed: no run shows any more. */
  hide(): void {
    this.shown = null;
  }

  /** Sets the cancel flag of the run on screen, when it is still going. */
  stopShown(): void {
    const run = this.active.find((r) => r.id === this.shown);
    if (run) run.cancelled = true;
  }

  /** The collection of the latest run still going. */
  runningId(): string | null {
    return this.active[this.active.length - 1]?.collectionId ?? null;
  }

  busy(): boolean {
    return this.active.length > 0;
  }
}
