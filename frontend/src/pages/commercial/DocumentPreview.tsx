import { UxButton } from '../../components';
import { useTranslation } from '../../i18n';

// The printable page, in a frame with every sandbox restriction on: it runs no script and reaches nothing.
export function DocumentPreview({ html, onClose }: { html: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <section className="panel c5-preview">
      <UxButton onClick={onClose}>{t('back')}</UxButton>
      <iframe title={t('c5Preview')} sandbox="" srcDoc={html} className="c5-preview-frame" />
    </section>
  );
}
