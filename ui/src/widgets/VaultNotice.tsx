// The static vault credential notice (shown by the browser preview).
export function VaultNotice() {
  return (
    <div className="vaultnotice">
      <div className="vaultnotice-head">This request uses a credential from your Plorvex Vault</div>
      <p>
        The API client runs locally on your machine, and sending an authenticated request requires the credential in
        plaintext. When you send, Plorvex releases only the specific credential you referenced, over an encrypted
        connection, for this one request. It is used in memory and is never written into your collections, history,
        exports, or disk. Each release is recorded in your audit log, and you can revoke it any time from the vault.
      </p>
    </div>
  );
}
