// Settings › Appearance: theme, layout, workspace split and thinking animation.
import { useState } from 'react';
import { LayoutMini, SplitMini } from '../appearance/LayoutMini';
import { LAYOUTS, find_layout, type Split } from '../appearance/layouts';
import { ThinkingAnimation } from '../appearance/ThinkingAnimation';
import { THINKING_ANIMATIONS } from '../appearance/thinking_animations';
import { THEMES } from '../appearance/themes';
import type { SettingsDialogState } from './use_settings_dialog';

/** The window's appearance as the root app holds it, with its setters: the dialog passes them on. */
export interface AppearanceChoices {
  themeId: string;
  onTheme: (id: string) => void;
  layoutId: string;
  onLayout: (id: string) => void;
  split: Split;
  onSplit: (mode: Split) => void;
}

type Props = AppearanceChoices & { state: SettingsDialogState };

const SPLITS: { mode: Split; label: string; line: string }[] = [
  { mode: 'stacked', label: 'Stacked', line: 'Response under the request, in a drawer you can drag and collapse.' },
  { mode: 'side', label: 'Two-up', line: 'Request and response side by side, with a draggable seam.' },
];

export function AppearanceTab({ themeId, onTheme, layoutId, onLayout, split, onSplit, state }: Props) {
  const [pending, setPending] = useState(layoutId);
  const pendingLayout = find_layout(pending);
  return (
    <>
      <section className="set-section">
        <h3>Theme</h3>
        <div className="set-grid three themegrid">
          {THEMES.map((t) => (
            <button
              key={t.id}
              type="button"
              className={'theme-option themeopt' + (t.id === themeId ? ' on' : '')}
              aria-pressed={t.id === themeId}
              data-theme={t.id}
              onClick={() => {
                onTheme(t.id);
                state.saveTheme(t.id);
              }}
            >
              <span className="theme-swatches">
                {[t.tokens.canvas, t.tokens.surfaceRaised, t.tokens.brand, t.tokens.success, t.tokens.danger].map((c, i) => (
                  <i key={i} style={{ background: c }} />
                ))}
              </span>
              <span className="tn">{t.name}</span>
              <span className="td">{t.description}</span>
              {t.id === themeId && <span className="badge">Selected</span>}
            </button>
          ))}
        </div>
      </section>
      <section className="set-section">
        <h3>Layout</h3>
        <p className="set-note">Independent of your theme — pick the spatial model, then Apply. The palette stays whatever theme you chose.</p>
        <div className="set-grid three layoutgrid">
          {LAYOUTS.map((l) => (
            <button
              key={l.id}
              type="button"
              data-layout={l.id}
              className={'layout-option layoutopt' + (l.id === pending ? ' pending' : '') + (l.id === layoutId ? ' inuse' : '')}
              onClick={() => setPending(l.id)}
            >
              <LayoutMini id={l.id} />
              <span className="tn layoutmeta">
                {l.name}
                {l.id === layoutId && <span className="tag curtag"> in use</span>}
              </span>
              <span className="td">{l.tagline}</span>
            </button>
          ))}
        </div>
        <p className="set-note layoutdesc">{pendingLayout.blurb}</p>
        <button type="button" className="ghost" disabled={pending === layoutId} onClick={() => onLayout(pending)}>
          {pending === layoutId ? 'Applied' : `Apply ${pendingLayout.name}`}
        </button>
      </section>
      <section className="set-section">
        <h3>Workspace split</h3>
        <p className="set-note">Where the response sits. Two-up needs a window at least 1100px wide; below that it stacks on its own.</p>
        <div className="set-grid two splitgrid">
          {SPLITS.map((s) => (
            <button key={s.mode} type="button" data-split={s.mode} className={'split-option splitopt' + (s.mode === split ? ' on' : '')} onClick={() => onSplit(s.mode)}>
              <SplitMini mode={s.mode} />
              <span className="tn">
                {s.label}
                {s.mode === split && <span className="tag curtag"> in use</span>}
              </span>
              <span className="td">{s.line}</span>
            </button>
          ))}
        </div>
      </section>
      <section className="set-section">
        <h3>Thinking animation</h3>
        <p className="set-note">The mascot the AI copilot plays while it works. Purely cosmetic.</p>
        <div className="set-grid four mascotgrid">
          {THINKING_ANIMATIONS.map((a) => (
            <button
              key={a.id}
              type="button"
              data-loader={a.id}
              className={'loader-option mascotopt' + (a.id === state.fields.loader ? ' on' : '')}
              aria-pressed={a.id === state.fields.loader}
              onClick={() => state.chooseLoader(a.id, themeId)}
            >
              <span className="icon">{a.icon}</span>
              <span className="tn">{a.name}</span>
              <span className="td">{a.short}</span>
            </button>
          ))}
        </div>
        <ThinkingAnimation mascotId={state.fields.loader} preview />
      </section>
    </>
  );
}
