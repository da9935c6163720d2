// The rail's "Tools ▾" button and its menu: the flows list and the schedules dialog.
import { useState, type MouseEvent } from 'react';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { useWorkspace } from '../workspace/workspace_state';
import { flows_of, schedules_of } from './document_ops';
import { useRunner, webhooks_of } from './runner_state';

const counted = (label: string, n: number) => (n > 0 ? `${label} · ${n}` : label);

export function ToolsButton() {
  const { doc } = useWorkspace();
  const { openDialog } = useRunner();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const flows = flows_of(doc).length;
  const schedules = schedules_of(doc).length;
  const hooks = webhooks_of(doc);
  const badge = flows + schedules + (hooks?.inbound?.length ?? 0) + (hooks?.outbound?.length ?? 0) > 0;

  const open = (e: MouseEvent<HTMLButtonElement>) => {
    // The menu closes on the next click anywhere; this one must not reach it.
    e.nativeEvent.stopImmediatePropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMenu(menu ? null : { x: r.left, y: r.bottom + 4 });
  };
  const items: MenuItem[] = [
    { label: counted('Flows', flows), onClick: () => openDialog({ kind: 'flows' }) },
    { label: counted('Schedule', schedules), onClick: () => openDialog({ kind: 'schedules' }) },
  ];
  return (
    <>
      <button type="button" className={'linklike toolsbtn' + (badge ? ' has-badge' : '')} title="Flows, Schedule, Mock, Hooks, WebSocket" onClick={open}>
        Tools ▾
      </button>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={items} onClose={() => setMenu(null)} />}
    </>
  );
}
