import { UxButton } from '../../components';
import { useTranslation } from '../../i18n';

// The printable page, in a frame with every sandbox restriction on: it runs no script and reaches nothing.
export function DocumentPreview({ html, onClose }: { html: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <section className="panel commercial-preview">
      <UxButton onClick={onClose}>{t('back')}</UxButton>
      <iframe title={t('preview')} sandbox="" srcDoc={html} className="commercial-preview-frame" />
    </section>
  );
}
