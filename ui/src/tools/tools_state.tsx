// Which tool dialog is open (mock server, webhooks, the WebSocket dock with its
// first URL), and the dialogs themselves. The provider
// sits around the signed-in window; the menu, palette and history open the
// dialogs through `useTools`.
import { createContext, useMemo, useState, type ReactNode } from 'react';
import type { ProxySettings } from '../bridge';
import { useFeedbackActions } from '../feedback/feedback_state';
import { useRequiredContext } from '../required_context';
import { useWorkspace } from '../workspace/workspace_state';
import { MockDialog } from './MockDialog';
import { default_webhooks, read_webhooks, with_webhooks } from './webhooks';
import { WebhooksDialog } from './WebhooksDialog';
import { WsDock, type WsHistory } from './WsDock';

type OpenTool = { kind: 'mock' } | { kind: 'webhooks' } | { kind: 'websocket'; url: string } | null;

export interface Tools {
  openMock: () => void;
  openWebhooks: () => void;
  /** Opens the WebSocket dock, with a URL to start from or "" for none. */
  openWebSocket: (url: string) => void;
}

interface ToolsState extends Tools {
  open: OpenTool;
  close: () => void;
  restartListener: () => void;
  proxy: ProxySettings | null;
  onHistory: (entry: WsHistory) => void;
}

const ToolsContext = createContext<ToolsState | null>(null);

interface ProviderProps {
  /** The proxy in force for a connection: the active environment's, else the app's, else none. */
  proxy: ProxySettings | null;
  onHistory: (entry: WsHistory) => void;
  /** (Re)starts the webhook listener with the saved triggers (the runner hears what they report). */
  restartListener: () => void;
  children: ReactNode;
}

export function ToolsProvider({ proxy, onHistory, restartListener, children }: ProviderProps) {
  const [open, setOpen] = useState<OpenTool>(null);
  const value = useMemo<ToolsState>(
    () => ({
      open,
      close: () => setOpen(null),
      openMock: () => setOpen({ kind: 'mock' }),
      openWebhooks: () => setOpen({ kind: 'webhooks' }),
      openWebSocket: (url) => setOpen({ kind: 'websocket', url }),
      restartListener,
      proxy,
      onHistory,
    }),
    [open, restartListener, proxy, onHistory],
  );
  return <ToolsContext.Provider value={value}>{children}</ToolsContext.Provider>;
}

export function useTools(): Tools {
  return useRequiredContext(ToolsContext, 'useTools');
}

/** The open tool dialog, if any. */
export function ToolDialogs() {
  const tools = useRequiredContext(ToolsContext, 'ToolDialogs');
  const { doc, commit } = useWorkspace();
  const { addLog } = useFeedbackActions();
  const { open, close } = tools;
  if (open === null) return null;
  if (open.kind === 'mock') return <MockDialog collections={doc.collections} onClose={close} />;
  if (open.kind === 'webhooks') {
    return (
      <WebhooksDialog
        config={read_webhooks(doc) ?? default_webhooks()}
        collections={doc.collections}
        onChange={(config) => void commit((d) => with_webhooks(d, config))}
        onRestart={tools.restartListener}
        onClose={close}
      />
    );
  }
  return <WsDock proxy={tools.proxy} initialUrl={open.url} onLog={addLog} onHistory={tools.onHistory} onClose={close} />;
}
