import { PageHeader } from '../components';
import { useTranslation } from '../i18n';
import { shell_shows_header, type PageKey } from './navigation';
import { use_shell } from './shell_context';

// A page whose screen is not built yet shows its page header only: the shell's own header where the
// shell draws one, otherwise the page's.
export function PagePlaceholder({ page }: { page: PageKey }) {
  const { t } = useTranslation();
  const { can } = use_shell();
  if (shell_shows_header(page, can)) return <div className="page-placeholder" data-page-placeholder={page} />;
  return (
    <div className="page-placeholder" data-page-placeholder={page}>
      <PageHeader title={t(page)} subtitle={t(`subtitle_${page}`)} />
    </div>
  );
}
