import { set_language, useLanguage } from '../i18n';

export function LanguageSelect({ className, id }: { className?: string; id?: string }) {
  const language = useLanguage();
  return (
    <select id={id} className={className} aria-label="FR / AR" value={language} onChange={(event) => set_language(event.target.value)}>
      <option value="fr">Français</option>
      <option value="ar">العربية</option>
    </select>
  );
}
