// The OAuth 2 commands (src/commands/oauth_commands.cpp).
import { call_command } from '../call_command';
import type { Json } from '../native';

// `guard_private_hosts`: the token endpoint passes the private-host guard of the request it serves.
export const vaviz_oauth_token = (spec: Json, guard_private_hosts = false) =>
  call_command<Json>('vaviz_oauth_token', { spec, guard_private_hosts });
export const vaviz_oauth_authorize = (spec: Json, guard_private_hosts = false) =>
  call_command<Json>('vaviz_oauth_authorize', { spec, guard_private_hosts });
