// Saving a response body or a request log where the user picks, through the
// shell's save dialog. A cancelled dialog ends the save silently; a failure is
// thrown for the caller's error bar.
import { save_dialog, write_bytes_file, write_text_file } from '../bridge';
import type { AddLog } from '../feedback/feedback_state';
import { header_named } from './pairs';
import {
  request_log_file_name,
  request_log_text,
  response_file_name,
  type HttpResponse,
  type SentRequest,
} from './response_files';

async function chosen_path(default_name: string): Promise<string | null> {
  const path = await save_dialog(default_name);
  return typeof path === 'string' ? path : null;
}

export async function save_response(response: HttpResponse, url: string, add_log: AddLog): Promise<void> {
  const name = response_file_name(
    url,
    header_named(response.headers, 'content-type'),
    header_named(response.headers, 'content-disposition'),
  );
  const path = await chosen_path(name);
  if (path === null) return;
  if (response.body_base64 !== undefined) await write_bytes_file(path, response.body_base64);
  else await write_text_file(path, response.body);
  add_log('request', 'SAVE', `response written to ${path}`, { ok: true });
}

export async function save_request_log(request: SentRequest, response: HttpResponse, add_log: AddLog): Promise<void> {
  const path = await chosen_path(request_log_file_name(request.url));
  if (path === null) return;
  await write_text_file(path, request_log_text(request, response));
  add_log('request', 'SAVE', `request & response written to ${path}`, { ok: true });
}
