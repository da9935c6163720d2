import { without_scheme } from '../account/signin_rules';

export function avatar_of(email: string | null | undefined): string {
  const local = (email ?? '').split('@')[0].slice(0, 2).toLowerCase();
  return local === '' ? 'pv' : local;
}

export function shown_address(health: { base: string } | null | undefined): string {
  return health ? without_scheme(health.base) : 'connecting…';
}

export function reach_tooltip(health: { reachable: boolean } | null | undefined): string | undefined {
  if (!health) return undefined;
  return health.reachable ? 'Plorvex reachable' : 'Plorvex unreachable — check your connection';
}
