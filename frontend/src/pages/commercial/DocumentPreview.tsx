import { UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import './commercial.css';

// The printable page, in a frame with every sandbox restriction on: it runs no script and reaches nothing.
// The button sits in its own row above the frame, and the frame is sized for an A4 page (it scrolls
// inside itself), so the page is read whole instead of in a 300×150 corner.
export function DocumentPreview({ html, onClose }: { html: string; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <section className="panel commercial-preview">
      <div className="commercial-preview-actions">
        <UxButton onClick={onClose}>{t('back')}</UxButton>
      </div>
      <iframe title={t('preview')} sandbox="" srcDoc={html} className="commercial-preview-frame" />
    </section>
  );
}
