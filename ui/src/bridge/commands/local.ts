// The mock server's and the webhook receiver's commands
// (src/commands/local_commands.cpp), with the records they answer and the
// event the receiver raises.
import { call_command } from '../call_command';

export interface MockRoute {
  method: string;
  path: string;
  status: number;
  headers?: [string, string][];
  body?: string;
}

export interface MockStatus {
  running: boolean;
  port: number;
  routes: number;
}

export interface WebhookTrigger {
  path: string;
  id: string;
}

export interface WebhookStatus {
  running: boolean;
  port: number;
  triggers: number;
}

// The payload of WEBHOOK_TRIGGER_EVENT: the matched trigger and the request body.
export interface TriggerEvent {
  id: string;
  body: string;
}

export const WEBHOOK_TRIGGER_EVENT = 'webhook-trigger';

export const vaviz_mock_start = (port: number, routes: MockRoute[]) =>
  call_command<MockStatus>('vaviz_mock_start', { port, routes });
export const vaviz_mock_stop = () => call_command<MockStatus>('vaviz_mock_stop');
export const vaviz_mock_status = () => call_command<MockStatus>('vaviz_mock_status');

export const vaviz_webhook_start = (port: number, triggers: WebhookTrigger[]) =>
  call_command<WebhookStatus>('vaviz_webhook_start', { port, triggers });
export const vaviz_webhook_stop = () => call_command<WebhookStatus>('vaviz_webhook_stop');
export const vaviz_webhook_status = () => call_command<WebhookStatus>('vaviz_webhook_status');
