// Settings › About: product and version, the update check, the product's site.
import { open_external } from '../bridge';
import { without_scheme } from '../account/signin_rules';
import { UpdatesPanel } from './UpdatesPanel';

export const PRODUCT_SITE = 'https://plorvex.example.com';
const SITE_LINKS: [string, string][] = [
  ['Website', PRODUCT_SITE],
  ['Support', `${PRODUCT_SITE}/support`],
];

export function AboutTab({ version }: { version: string }) {
  return (
    <>
      <section className="set-section">
        <h3>About</h3>
        <div className="set-card">
          <span className="avatar big">PA</span>
          <div>
            <b>Plorvex API</b>
            <p className="set-note about-version">Version {version === '' ? '—' : version}</p>
          </div>
        </div>
        <p className="set-note">Credentials are released just-in-time from your Plorvex Vault, held only in memory for the send, and never written to disk.</p>
      </section>
      <section className="set-section">
        <h3>Updates</h3>
        <UpdatesPanel version={version} />
      </section>
      <section className="set-section">
        <h3>Plorvex</h3>
        {SITE_LINKS.map(([label, address]) => (
          <div key={label} className="set-row">
            <span className="set-label">{label}</span>
            <button type="button" className="linklike" onClick={() => open_external(address, PRODUCT_SITE).catch(() => {})}>
              {without_scheme(address)}
            </button>
          </div>
        ))}
      </section>
    </>
  );
}
