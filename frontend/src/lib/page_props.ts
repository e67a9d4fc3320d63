// What the root passes to every page that may hold unsaved changes.
export type DirtySetter = (dirty: boolean) => void;

export interface DirtyProps {
  dirty: DirtySetter;
}
