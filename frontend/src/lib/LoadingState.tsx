import { useTranslation } from '../i18n';
import { use_shell } from './shell_context';

export function LoadingState() {
  const { t } = useTranslation();
  const { dataFailed } = use_shell();
  if (dataFailed) {
    return (
      <div className="loading-state" role="alert">
        <p>{t('uxDataUnavailable')}</p>
      </div>
    );
  }
  return (
    <div className="loading-state" role="status">
      {t('loading')}
      <div className="skeleton-row" aria-hidden="true" />
      <div className="skeleton-row" aria-hidden="true" />
    </div>
  );
}
