// The page's one road to the native side. Commands are called through their
// typed functions only; `call_command` itself stays inside this folder.
export { classify_failure, on_session_expired, on_step_up_required } from './call_command';
export * from './commands/account';
export * from './commands/ai';
export * from './commands/http';
export * from './commands/local';
export * from './commands/oauth';
export * from './commands/script';
export * from './commands/shell';
export * from './commands/store';
export * from './commands/sync';
export * from './commands/vault';
export * from './commands/ws';
export * from './failures';
export * from './links';
export * from './url_check';
export {
  app_version,
  in_desktop_shell,
  listen_event,
  listen_while,
  make_folder,
  OPEN_PALETTE_EVENT,
  quit_app,
  QUIT_REQUESTED_EVENT,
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
