// Where the request defaults editor goes (the environments area builds it, for
// an environment and for the whole app). Until then the app-wide defaults are
// shown read-only and kept as loaded, so a save writes them back unchanged.
import type { ScopeDefaults } from '../request/effective_settings';

interface Props {
  scope: 'app' | 'environment';
  value: ScopeDefaults | null;
  onChange: (value: ScopeDefaults | null) => void;
}

export function RequestDefaultsSeam({ value }: Props) {
  return (
    <pre className="defaults-seam" data-scope="app">
      {value === null ? 'No app-wide defaults: every request uses the built-in settings.' : JSON.stringify(value, null, 2)}
    </pre>
  );
}
