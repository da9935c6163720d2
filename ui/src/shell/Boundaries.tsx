// Crash containment: a part of the window that fails to draw shows a crash
// card instead of taking the whole window with it.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { in_desktop_shell, vaviz_logout, vaviz_status } from '../bridge';

function message_of(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : '';
}

interface CardProps {
  title: string;
  text: string;
  advice: string;
  error: unknown;
  onRetry: () => void;
  leave?: { label: string; run: () => void };
  whole?: boolean;
}

function CrashCard({ title, text, advice, error, onRetry, leave, whole }: CardProps) {
  const message = message_of(error);
  return (
    <div className={'crash' + (whole ? ' whole' : '')} role="alert">
      <div className="crash-card">
        <div className="crash-kicker">Unexpected error</div>
        <h2>{title}</h2>
        <p>{text}</p>
        <p className="crash-advice">{advice}</p>
        {message !== '' && <pre className="crash-msg">{message}</pre>}
        <div className="crash-actions">
          <button type="button" className="send" onClick={onRetry}>
            Try again
          </button>
          {leave && (
            <button type="button" className="ghost" onClick={leave.run}>
              {leave.label}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

interface AreaProps {
  area: string;
  resetKey: string;
  advice: string;
  leave?: { label: string; run: () => boolean | Promise<boolean> };
  children: ReactNode;
}

interface AreaState {
  error: unknown;
  failed: boolean;
  key: string;
}

export class AreaBoundary extends Component<AreaProps, AreaState> {
  state: AreaState = { error: null, failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<AreaState> {
    return { error, failed: true };
  }

  static getDerivedStateFromProps(props: AreaProps, state: AreaState): Partial<AreaState> | null {
    if (props.resetKey !== state.key) return { key: props.resetKey, error: null, failed: false };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`AreaBoundary (${this.props.area}) caught:`, error, info.componentStack);
  }

  private clear = () => this.setState({ error: null, failed: false });

  private leave = async () => {
    const answer = await this.props.leave?.run();
    if (answer !== false) this.clear();
  };

  render() {
    if (!this.state.failed) return this.props.children;
    const { area, advice, leave } = this.props;
    return (
      <CrashCard
        title={`The ${area} stopped working`}
        text="You are still signed in and nothing saved on this computer or in your vault was changed. Only this part of the window failed; the top bar still works."
        advice={advice}
        error={this.state.error}
        onRetry={this.clear}
        leave={leave ? { label: leave.label, run: () => void this.leave() } : undefined}
      />
    );
  }
}

interface RootState {
  error: unknown;
  failed: boolean;
  signedIn: boolean;
  generation: number;
}

export class RootBoundary extends Component<{ children: ReactNode }, RootState> {
  state: RootState = { error: null, failed: false, signedIn: false, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<RootState> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('RootBoundary caught:', error, info.componentStack);
    if (!in_desktop_shell()) return;
    vaviz_status().then(
      (s) => {
        if (this.state.failed) this.setState({ signedIn: typeof s?.signed_in_as === 'string' && s.signed_in_as !== '' });
      },
      () => {},
    );
  }

  private retry = () => this.setState((s) => ({ error: null, failed: false, signedIn: false, generation: s.generation + 1 }));

  private signOut = async () => {
    try {
      await vaviz_logout();
    } catch {
      // Signing out is offered as a way out; its failure does not keep the card.
    }
    this.retry();
  };

  render() {
    if (!this.state.failed) return <RootGeneration key={this.state.generation}>{this.props.children}</RootGeneration>;
    const signedIn = this.state.signedIn;
    return (
      <CrashCard
        whole
        title="Plorvex API couldn't draw this window"
        text={
          signedIn
            ? 'You are still signed in and nothing saved on this computer or in your vault was changed by this error.'
            : 'Nothing saved on this computer or in your vault was changed by this error.'
        }
        advice={
          signedIn
            ? 'Try again. If it fails the same way, sign out and back in. If that does not help either, the message below is what support needs.'
            : 'Try again. If it fails the same way, quit and reopen Plorvex API. If that does not help either, the message below is what support needs.'
        }
        error={this.state.error}
        onRetry={this.retry}
        leave={signedIn ? { label: 'Sign out', run: () => void this.signOut() } : undefined}
      />
    );
  }
}

// Keyed by the boundary so that "Try again" draws the page again from its start.
function RootGeneration({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
