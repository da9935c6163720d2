// Settings › Account: who is signed in, the link to the web app's settings, its address.
import { DEFAULT_PORTAL_BASE, open_external } from '../bridge';
import { TextRow } from './TextRow';
import { account_initials, manage_address } from './settings_rules';
import type { SettingsDialogState } from './use_settings_dialog';

export function AccountTab({ state, signedInAs }: { state: SettingsDialogState; signedInAs: string | null }) {
  const manage = () => {
    const { href, origin } = manage_address(state.fields.appUrl);
    if (origin !== null) open_external(href, origin).catch(() => {});
  };
  return (
    <>
      <section className="set-section">
        <h3>Account</h3>
        <div className="set-card acctcard">
          <span className="avatar big">{account_initials(signedInAs)}</span>
          <div>
            <b>{signedInAs ?? 'Not signed in'}</b>
            <p className="set-note">Signed in to your Plorvex Vault. Credentials are borrowed from it — never stored here.</p>
          </div>
        </div>
        <button type="button" className="ghost" disabled={signedInAs === null} onClick={manage}>
          Manage on Plorvex
        </button>
        <p className="set-note">
          Opens the Plorvex web app in the browser, where you change your name, password, and two-factor settings. This app links out rather than duplicating account management.
        </p>
      </section>
      <section className="set-section">
        <h3>Plorvex web app URL</h3>
        <TextRow label="App URL" value={state.fields.appUrl} placeholder={DEFAULT_PORTAL_BASE} onChange={state.setAppUrl} />
        <p className="set-note">
          Used by "Manage on Plorvex" above and by "Open SSH" on a response (the audited terminal). Set your self-hosted URL if you run your own.
        </p>
      </section>
    </>
  );
}
