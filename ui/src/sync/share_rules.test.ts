import { describe, expect, it } from 'vitest';
import type { Grant, Team } from '../bridge';
import { grant_label, next_team_choice, teams_without_access } from './share_rules';

const team = (id: string): Team => ({ id, name: id.toUpperCase(), role: null });
const grant = (team_id: string, role = 'VIEWER', team_name: string | null = team_id.toUpperCase()): Grant => ({ id: `g-${team_id}`, team_id, team_name, role, expires_at: null });
const teams = [team('a'), team('b'), team('c')];

describe('the team choice', () => {
  it.each([
    ['starts at the first team without access', '', [grant('a')], 'b'],
    ['moves on once its team gained access', 'b', [grant('a'), grant('b')], 'c'],
    ['stays while its team still lacks access', 'c', [grant('a')], 'c'],
    ['is empty when every team has access', 'c', [grant('a'), grant('b'), grant('c')], ''],
  ])('%s', (_, choice, grants, next) => {
    expect(next_team_choice(choice, teams_without_access(teams, grants))).toBe(next);
  });
});

describe('a grant', () => {
  it.each([
    [grant('a', 'EDITOR'), 'A · Editor'],
    [grant('a', 'VIEWER'), 'A · Viewer'],
    [grant('a', 'OWNER'), 'A · Viewer'],
    [grant('t-9', 'EDITOR', null), 't-9 · Editor'],
  ])('%j reads %s', (g, label) => {
    expect(grant_label(g)).toBe(label);
  });
});
