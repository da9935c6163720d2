// The page's one road to the native side.
export * from './commands';
export * from './failures';
export * from './links';
export * from './url_check';
export {
  app_version,
  in_desktop_shell,
  listen_event,
  listen_while,
  make_folder,
  open_file_dialog,
  open_folder_dialog,
  read_text_file,
  save_dialog,
  write_bytes_file,
  write_text_file,
  type FileFilter,
  type Json,
  type NativeEvent,
  type Unlisten,
} from './native';
export { ContextMenu, type MenuItem } from './ContextMenu';
export { VaultNotice } from './VaultNotice';
