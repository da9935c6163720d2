// The Settings dialog: five tabs over the settings document and the window's
// appearance. It exists only while open; closing drops every unsaved edit.
import { useRef, useState } from 'react';
import type { ProxySettings } from '../bridge';
import type { ScopeDefaults } from '../request/effective_settings';
import { AboutTab } from './AboutTab';
import { AccountTab } from './AccountTab';
import { AiProviderTab } from './AiProviderTab';
import { AppearanceTab, type AppearanceChoices } from './AppearanceTab';
import { NetworkTab } from './NetworkTab';
import { useSettingsDialog, type SettingsTab } from './use_settings_dialog';
import { useEscape } from '../widgets/dismiss';
import { useDialogFocus } from '../widgets/use_dialog_focus';

export type { SettingsTab };

export interface SettingsDialogProps extends AppearanceChoices {
  signedInAs: string | null;
  initialTab: SettingsTab;
  onSavedProxy: (proxy: ProxySettings) => void;
  onSavedRequestDefaults: (value: ScopeDefaults | null) => void;
  onClose: () => void;
}

const TABS: { id: SettingsTab; label: string }[] = [
  { id: 'appearance', label: 'Appearance' },
  { id: 'network', label: 'Network' },
  { id: 'ai', label: 'AI provider' },
  { id: 'account', label: 'Account' },
  { id: 'about', label: 'About' },
];

export function SettingsDialog(props: SettingsDialogProps) {
  const { themeId, onClose } = props;
  useEscape(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const [tab, setTab] = useState<SettingsTab>(props.initialTab);
  const state = useSettingsDialog(props);
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={box} className="modal settings-dialog settings-modal" role="dialog" aria-modal="true" aria-label="Settings" onClick={(e) => e.stopPropagation()}>
        <div className="modal-head rowhead">
          <h2>Settings</h2>
          <button type="button" className="linklike" onClick={onClose}>
            Close ×
          </button>
        </div>
        <div className="settings-tabs set-tabs" role="tablist">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              data-tab={t.id}
              aria-selected={t.id === tab}
              data-initial-focus={t.id === tab ? '' : undefined}
              className={t.id === tab ? 'on' : ''}
              onClick={() => setTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div className="settings-body">
          {tab === 'appearance' && <AppearanceTab {...props} state={state} />}
          {tab === 'network' && <NetworkTab state={state} />}
          {tab === 'ai' && <AiProviderTab state={state} />}
          {tab === 'account' && <AccountTab state={state} signedInAs={props.signedInAs} />}
          {tab === 'about' && <AboutTab version={state.version} />}
        </div>
        <div className="settings-foot">
          <button type="button" className="ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="send" disabled={state.busy} onClick={() => void state.save(themeId)}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
