import { useEffect, useState } from 'react';
import { app_version, call_command, in_desktop_shell } from '../bridge/native';

interface Status {
  name: string;
  version: string;
  signed_in_as: string | null;
  api_base: string;
}

// A minimal root until the full application lands: it proves the bridge by
// showing the shell's version and the answer of one command.
export function App() {
  const [version, setVersion] = useState<string>('…');
  const [status, setStatus] = useState<string>('…');

  useEffect(() => {
    if (!in_desktop_shell()) {
      setVersion('browser preview');
      setStatus('commands are available only inside the desktop shell');
      return;
    }
    app_version().then(setVersion, (e) => setVersion(String(e)));
    call_command<Status>('vaviz_status').then(
      (s) => setStatus(`${s.name} ${s.version} · server ${s.api_base}`),
      (e) => setStatus(String(e)),
    );
  }, []);

  return (
    <main style={{ padding: 32 }}>
      <h1 style={{ fontSize: 24, fontWeight: 600 }}>Plorvex API</h1>
      <p>
        Version <span id="app-version">{version}</span>
      </p>
      <p id="status-line">{status}</p>
    </main>
  );
}
