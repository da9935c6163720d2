// Runs before every test file (vite.config.ts). A worker reads its host's answers
// only between turns of its event loop, and vitest fails a run whose worker has
// not read an answer within a minute ("Timeout calling onTaskUpdate"). A file of
// synchronous cases never turns the loop between them, so on a busy machine its
// run of cases could take that minute: after each case the loop turns once.
import { afterEach } from 'vitest';
import { next_turn } from './test_limits';

afterEach(next_turn);
