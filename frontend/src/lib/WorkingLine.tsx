import { LoaderCircle } from 'lucide-react';
import { useTranslation } from '../i18n';
import { use_work_in_progress } from './work_in_progress';

// The one busy indicator of the frame: the line of the newest action under way, with a spinner.
export function WorkingLine() {
  const { t } = useTranslation();
  const label = use_work_in_progress();
  return (
    <div className="ux-working-slot" role="status" aria-live="polite">
      {label !== null ? (
        <p className="ux-working" data-working={label}>
          <LoaderCircle className="ux-spinner" size={18} aria-hidden="true" />
          <span>{t(label)}</span>
        </p>
      ) : null}
    </div>
  );
}
