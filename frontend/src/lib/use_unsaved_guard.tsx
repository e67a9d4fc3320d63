import { useCallback, useRef, useState, type ReactNode } from 'react';
import { ConfirmDialog } from '../components';
import { useTranslation } from '../i18n';

export interface UnsavedGuard {
  guard: (dirty: boolean, action: () => void) => void;
  dialog: ReactNode;
}

// Runs an action at once when nothing is unsaved; otherwise keeps it (the latest one only) and
// asks first. Leaving runs the kept action once; staying drops it.
export function use_unsaved_guard(): UnsavedGuard {
  const { t } = useTranslation();
  const [open, set_open] = useState(false);
  const kept = useRef<(() => void) | null>(null);

  const guard = useCallback((dirty: boolean, action: () => void) => {
    if (!dirty) {
      action();
      return;
    }
    kept.current = action;
    set_open(true);
  }, []);

  const close = useCallback(() => {
    kept.current = null;
    set_open(false);
  }, []);

  const confirm = useCallback(() => {
    const action = kept.current;
    kept.current = null;
    set_open(false);
    action?.();
  }, []);

  const dialog = (
    <ConfirmDialog
      open={open}
      title={t('formDirtyTitle')}
      description={t('formDirtyBody')}
      cancelLabel={t('formContinue')}
      confirmLabel={t('formLeave')}
      onConfirm={confirm}
      onClose={close}
    />
  );
  return { guard, dialog };
}
