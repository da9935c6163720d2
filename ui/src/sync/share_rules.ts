// The share dialog's rules: which teams may still be offered, which one the
// choice names after a reload, and how a grant reads.
import type { Grant, Team } from '../bridge';

/** The teams that no grant names. */
export function teams_without_access(teams: Team[], grants: Grant[]): Team[] {
  const granted = new Set(grants.map((g) => g.team_id));
  return teams.filter((t) => !granted.has(t.id));
}

/** The choice after a reload: kept while that team still lacks access, else the first team that does ("" for none). */
export function next_team_choice(choice: string, open: Team[]): string {
  if (choice !== '' && open.some((t) => t.id === choice)) return choice;
  return open[0]?.id ?? '';
}

export const role_label = (role: string | null | undefined): string => (role === 'EDITOR' ? 'Editor' : 'Viewer');

/** "Platform · Editor": the team's name (else its id) and the role. */
export function grant_label(grant: Grant): string {
  return `${grant.team_name || grant.team_id} · ${role_label(grant.role)}`;
}
