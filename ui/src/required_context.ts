// The app state's contexts exist only inside the signed-in shell's provider
// tree; reading one elsewhere is a programming error, said plainly.
import { useContext, type Context } from 'react';

export function useRequiredContext<T>(context: Context<T | null>, name: string): T {
  const value = useContext(context);
  if (value === null) throw new Error(`${name} is read outside the app state`);
  return value;
}
