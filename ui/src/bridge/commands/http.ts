// The send command (src/commands/http_commands.cpp).
import { call_command } from '../call_command';
import type { Json } from '../native';

/** A response as `vaviz_send` answers it. */
export interface HttpResponse {
  status: number;
  headers: [string, string][];
  body: string;
  duration_ms?: number;
  /** Only for a body that is not text: the bytes in standard base64. */
  body_base64?: string;
  /** How many values the vault lent for this send came back and were hidden by the native side; absent when none. */
  hidden_values?: number;
  /** The borrows too short or common to hide in the answer: "{{name}}", "credential", "token", "proxy password". */
  unhidden_values?: string[];
  /**
   * Asked for with the request's `body_after_stream`: the body begins with the
   * text of the stream's first this many events with text, and `body` holds
   * only what follows; absent when it holds the whole.
   */
  streamed_events?: number;
}

export const vaviz_send = (request: Json) => call_command<HttpResponse>('vaviz_send', { request });
