// The choices of the copy-to dialog.
import type { Collection, Workspace } from '../workspace/document';
import type { CopyTarget } from '../workspace/operations';
import { NEW_COLLECTION } from '../workspace/operations';
import { find_folder, folder_labels, folder_subtree_ids } from '../workspace/tree';

export const KIND_WORDS: Record<CopyTarget['kind'], string> = {
  request: 'request',
  folder: 'folder',
  collection: 'collection',
  environment: 'environment',
  workspace: 'workspace',
};

export function target_name(target: CopyTarget): string {
  switch (target.kind) {
    case 'request':
      return target.request.name;
    case 'folder':
      return target.folder.name;
    case 'collection':
      return target.collection.name;
    case 'environment':
      return target.environment.name;
    case 'workspace':
      return target.workspace.name;
  }
}

/** The collection preselected for a request or folder: its own, else the first, else a new one. */
export function initial_collection(target: CopyTarget, collections: Collection[]): string {
  const own = 'collectionId' in target && collections.some((c) => c.id === target.collectionId) ? target.collectionId : null;
  return own ?? collections[0]?.id ?? NEW_COLLECTION;
}

/**
 * The folders a request or folder can be copied into within the chosen
 * collection, by path label; a folder copied into its own collection is not
 * offered itself or anything below it.
 */
export function folder_options(target: CopyTarget, collection: Collection | null): { id: string; label: string }[] {
  if (!collection) return [];
  const labels = folder_labels(collection);
  if (target.kind !== 'folder' || target.collectionId !== collection.id) return labels;
  const own = find_folder(collection, target.folder.id);
  const hidden = own ? folder_subtree_ids(own.folder) : new Set([target.folder.id]);
  return labels.filter((l) => !hidden.has(l.id));
}

/** The workspace choice's labels: team workspaces get " · Team". */
export function workspace_label(w: Workspace): string {
  return w.kind === 'team' ? `${w.name} · Team` : w.name;
}
