import { useEffect } from 'react';
import { LanguageSelect } from '../components';
import { apply_language, useTranslation } from '../i18n';
import { product_mark_url } from './product_mark';

// The application root. The start-up screen, the shell and the pages mount here.
export function App() {
  const { t } = useTranslation();
  useEffect(() => {
    // The page starts with lang "fr" and no dir; the stored language takes over once drawn.
    apply_language();
  }, []);
  return (
    <main className="startup-page">
      <div className="startup-brand">
        <img className="brand-symbol" src={product_mark_url} width={38} height={38} alt="" />
        <p className="brand-copy">{t('brandStatement')}</p>
      </div>
      <LanguageSelect />
    </main>
  );
}
