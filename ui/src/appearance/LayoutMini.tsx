// The 58-px miniatures of the Settings dialog: one of each layout's frame and
// one of each split mode, drawn in the theme's colours.
import type { Split } from './layouts';

/** A layout's frame: top strip, the ledger's spine, the sidebar, the main area and the bottom strip. */
export function LayoutMini({ id }: { id: string }) {
  return (
    <span className={'layoutmini ' + id} aria-hidden="true">
      <i className="lm-top" />
      <span className="lm-body">
        {id === 'ledger' && <i className="lm-spine" />}
        <i className="lm-side" />
        <span className={'lm-main' + (id === 'console' ? ' cols' : '')}>
          <i className="lm-req" />
          {id !== 'ledger' && <i className="lm-resp" />}
        </span>
      </span>
      {id !== 'classic' && <i className="lm-bottom" />}
    </span>
  );
}

/** A split mode: the response under the request, or beside it. */
export function SplitMini({ mode }: { mode: Split }) {
  return (
    <span className={'layoutmini split ' + mode} aria-hidden="true">
      <span className={'lm-main' + (mode === 'side' ? ' cols' : '')}>
        <i className="lm-req" />
        <i className="lm-resp" />
      </span>
    </span>
  );
}
