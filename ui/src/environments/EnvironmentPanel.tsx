// The environment strip above the request tabs: the selector, New, the
// variables view and editor, the global variables and the menu of
// environment actions. Changes go to the document through the callbacks.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { useContentFloor, useGiveWay, usePane } from '../appearance/pane_order';
import { display_failure, in_desktop_shell, vaviz_create_credential, vaviz_list_vaults, type VaultInfo } from '../bridge';
import { ContextMenu } from '../widgets/ContextMenu';
import type { MenuItem } from '../widgets/menu_rules';
import type { Environment, Pair, Workspace } from '../workspace/document';
import { export_environment, pick_environment_file } from './environment_files';
import { credential_name, moved_to_vault, new_environment, variables_label, visible_environments } from './environment_rules';
import { GlobalsPanel } from './GlobalsPanel';
import { VariablesPanel } from './VariablesPanel';

export interface EnvironmentPanelProps {
  environments: Environment[];
  workspaceId: string | null;
  anyWorkspaces: boolean;
  activeId: string | null;
  workspaces: Workspace[];
  globals: Pair[];
  onSelect: (id: string | null) => void;
  /** Replaces the list; a function is given the list of the moment the change applies. */
  onChange: (next: Environment[] | ((current: Environment[]) => Environment[])) => void;
  onUpdate: (id: string, fn: (env: Environment) => Environment) => void;
  onDelete: (id: string) => void;
  onDuplicateEnv: (id: string) => void;
  onCopyEnv: (environment: Environment) => void;
  onMoveEnvToWorkspace: (id: string, workspaceId: string | null) => void;
  /** Appends and selects it; answers the refusal's sentence, or null. */
  onImportedEnv: (environment: Environment) => string | null;
  /** Given only while signed in. */
  onToggleSync?: (id: string, on: boolean) => void;
  onChangeGlobals: (globals: Pair[]) => void;
}

const CHIPS_SHOWN = 5;

export function EnvironmentPanel(p: EnvironmentPanelProps) {
  const [editing, setEditing] = useState(false);
  const [viewOpen, setViewOpen] = useState(false);
  const [globalsOpen, setGlobalsOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const vault = useVaults();
  const [saving, setSaving] = useState<{ env: string; index: number } | null>(null);

  const visible = visible_environments(p.environments, p.workspaceId, p.anyWorkspaces);
  const active = p.environments.find((e) => e.id === p.activeId) ?? null;

  const createEnvironment = () => {
    const env = new_environment(p.environments.length, p.workspaceId);
    p.onChange((list) => [...list, env]);
    p.onSelect(env.id);
    setEditing(true);
    setViewOpen(true);
  };

  const importFile = async () => {
    setError(null);
    const read = await pick_environment_file();
    if (read === null) return;
    setError(read.ok ? p.onImportedEnv(read.environment) : read.error);
  };

  const moveToVault = async (env: Environment, index: number) => {
    const [key, value] = env.vars[index] ?? ['', ''];
    setError(null);
    setSaving({ env: env.id, index });
    try {
      const id = await vaviz_create_credential(vault.chosen, credential_name(key), value, null);
      p.onUpdate(env.id, (e) => moved_to_vault(e, key, value, id));
    } catch (e) {
      setError(display_failure(e));
    } finally {
      setSaving(null);
    }
  };

  const openMenu = (e: MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    e.nativeEvent.stopImmediatePropagation();
    setMenu({ x: r.left, y: r.bottom + 4 });
  };

  const menuItems = (): MenuItem[] => {
    const globalsLabel = globalsOpen ? 'Hide global variables' : `Global variables${p.globals.length > 0 ? ` (${p.globals.length})` : ''}`;
    const items: MenuItem[] = [
      { label: 'New environment', onClick: createEnvironment },
      { label: 'Import an environment file…', onClick: () => void importFile() },
      { label: globalsLabel, onClick: () => setGlobalsOpen((o) => !o) },
    ];
    if (!active) return items;
    items.push(
      { sep: true },
      { label: 'Export as JSON…', onClick: () => void export_environment(active, setError) },
      { label: 'Duplicate', onClick: () => p.onDuplicateEnv(active.id) },
      { label: 'Copy to another workspace…', onClick: () => p.onCopyEnv(active) },
    );
    if (p.workspaces.length > 0) {
      items.push({
        label: 'Move to workspace',
        submenu: [
          { label: 'Unassigned', onClick: () => p.onMoveEnvToWorkspace(active.id, null) },
          ...p.workspaces.map((w) => ({ label: w.name, onClick: () => p.onMoveEnvToWorkspace(active.id, w.id) })),
        ],
      });
    }
    const toggle = p.onToggleSync;
    if (toggle) items.push({ label: active.sync ? 'Stop syncing to your vault' : 'Sync to your vault', onClick: () => toggle(active.id, !active.sync) });
    items.push({ sep: true }, { label: 'Delete environment', danger: true, onClick: () => p.onDelete(active.id) });
    return items;
  };

  const variablesShown = active !== null && (viewOpen || editing);
  usePane('variables', variablesShown);
  usePane('globals', globalsOpen);
  const giveWay = useGiveWay('variables', 'globals');
  const panels = useRef<HTMLDivElement>(null);
  const floor = useContentFloor(panels, PANELS_FLOOR);

  return (
    <div className="envarea">
      <div className="envstrip">
        <label className="envlabel">
          Environment{' '}
          <select className="envselect sel" value={p.activeId ?? ''} onChange={(e) => p.onSelect(e.target.value === '' ? null : e.target.value)}>
            <option value="">None</option>
            {visible.map((e) => (
              <option key={e.id} value={e.id}>
                {e.name}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="ghost envnew" title="New environment" onClick={createEnvironment}>
          New
        </button>
        {visible.length === 0 && <span className="set-note">No environments yet — New creates one, or import one from the menu.</span>}
        {active && (
          <>
            <button
              type="button"
              className="ghost envedit"
              onClick={() => {
                setEditing((v) => !v);
                setViewOpen(true);
              }}
            >
              {editing ? 'Done' : 'Edit'}
            </button>
            <button
              type="button"
              className="ghost envvars"
              onClick={() => {
                if (viewOpen) setEditing(false);
                setViewOpen((v) => !v);
              }}
            >
              {viewOpen ? 'Hide variables' : variables_label(active.vars.length)}
            </button>
          </>
        )}
        <button type="button" className="ghost envmore" aria-label="Environment actions" title="Environment actions" onClick={openMenu}>
          More
        </button>
        {active?.sync && (
          <span className="chip statechip" title="Mirrored to your vault">
            Synced
          </span>
        )}
        {active && p.anyWorkspaces && !active.workspace_id && (
          <span className="chip statechip" title="Not assigned to a workspace — visible everywhere">
            Unassigned
          </span>
        )}
        <span className="sbgrow" />
        {active && <VariableChips vars={active.vars} />}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems()} onClose={() => setMenu(null)} />}
      <div className="envpanels" style={{ flexShrink: giveWay, minHeight: floor }}>
        <div className="envpanels-in" ref={panels}>
          {error !== null && <div className="enverr">{error}</div>}
          {globalsOpen && <GlobalsPanel globals={p.globals} onChange={p.onChangeGlobals} onClose={() => setGlobalsOpen(false)} />}
          {active && (viewOpen || editing) && (
            <VariablesPanel
              env={active}
              editing={editing}
              onToggleEdit={() => setEditing((v) => !v)}
              onClose={() => {
                setViewOpen(false);
                setEditing(false);
              }}
              onUpdate={(fn) => p.onUpdate(active.id, fn)}
              vault={{
                ...vault,
                saving: saving?.env === active.id ? saving.index : null,
                move: (index) => void moveToVault(active, index),
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}

/** The panels under the strip are never squeezed below this (their rows scroll inside). */
const PANELS_FLOOR = 132;

function VariableChips({ vars }: { vars: Pair[] }) {
  const more = vars.length - CHIPS_SHOWN;
  return (
    <span className="envchips">
      {vars.slice(0, CHIPS_SHOWN).map(([key], i) => (
        <span className="chip" key={i}>
          {key}
        </span>
      ))}
      {more > 0 && <span className="chip">+{more}</span>}
    </span>
  );
}

/** The vaults to save into, asked once when the panel is first shown, only inside the shell; a failure leaves none. */
function useVaults() {
  const [vaults, setVaults] = useState<VaultInfo[]>([]);
  const [chosen, setChosen] = useState('');
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current || !in_desktop_shell()) return;
    asked.current = true;
    vaviz_list_vaults().then(
      (list) => {
        const usable = Array.isArray(list) ? list : [];
        setVaults(usable);
        setChosen((c) => c || (usable[0]?.id ?? ''));
      },
      () => setVaults([]),
    );
  }, []);
  return { vaults, chosen, choose: setChosen, offered: in_desktop_shell() && vaults.length > 0 };
}
