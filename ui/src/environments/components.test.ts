// The variables view and the request defaults editor, rendered to markup.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { Environment } from '../workspace/document';
import { RequestDefaultsEditor } from './RequestDefaultsEditor';
import { VariablesPanel, type VaultChoice } from './VariablesPanel';

const vault: VaultChoice = { vaults: [], chosen: '', choose: () => {}, offered: false, saving: null, move: () => {} };
const view = (env: Environment, editing = false) =>
  renderToStaticMarkup(createElement(VariablesPanel, { env, editing, onToggleEdit: () => {}, onClose: () => {}, onUpdate: () => {}, vault }));
const values = (html: string) => [...html.matchAll(/<span class="envvalue">([^<]*)<\/span>/g)].map((m) => m[1]);

describe('the variables view', () => {
  it('masks a secret with a value, shows an empty secret as empty and a reference as resolved at send', () => {
    const env: Environment = {
      id: 'e',
      name: 'Prod',
      vars: [['key', 's3cret'], ['empty', ''], ['ref', 'vault://o/c#value'], ['host', 'billing.example']],
      meta: { key: { secret: true, initial: 'old' }, empty: { secret: true }, host: { description: 'the API host' } },
    };
    const html = view(env);
    expect(values(html)).toEqual(['••••••••', '', 'from vault · resolved at send', 'billing.example']);
    expect(html).not.toContain('s3cret');
    expect(html).toContain('title="initial: old">modified</span>');
    expect(html).toContain('host — the API host');
  });

  it('types a secret into a password field and offers Move to vault only when the vault is offered', () => {
    const env: Environment = { id: 'e', name: 'Prod', vars: [['key', 's3cret']], meta: { key: { secret: true } } };
    expect(view(env, true)).toContain('type="password"');
    expect(view(env, true)).not.toContain('Move to vault');
    const offered = renderToStaticMarkup(
      createElement(VariablesPanel, { env, editing: true, onToggleEdit: () => {}, onClose: () => {}, onUpdate: () => {}, vault: { ...vault, offered: true } }),
    );
    expect(offered).toContain('Move to vault');
  });
});

describe('the request defaults editor', () => {
  const editor = (value: object | null) => renderToStaticMarkup(createElement(RequestDefaultsEditor, { value, onChange: () => {}, scope: 'environment' }));
  it('hides the redirect limit while redirects are off and warns when TLS verification is off', () => {
    const html = editor({ follow_redirects: false, max_redirects: 3, verify_tls: false });
    expect(html).not.toContain('Redirect limit');
    expect(html).toContain('Warning: every request in this scope will accept self-signed and invalid certificates.');
    expect(editor(null)).toContain('Redirect limit');
    expect(editor(null)).not.toContain('Warning:');
  });
});
