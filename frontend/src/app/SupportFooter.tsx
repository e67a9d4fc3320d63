import { useState } from 'react';
import { useTranslation } from '../i18n';

// The product's support contacts.
export const SUPPORT_EMAIL = 'support@tavmir.ma';
export const SUPPORT_PHONES = ['+212 522 000 000', '+212 661 000 000'] as const;

interface Contact {
  value: string;
  href: string;
}

const CONTACTS: Contact[] = [
  { value: SUPPORT_EMAIL, href: `mailto:${SUPPORT_EMAIL}` },
  ...SUPPORT_PHONES.map((phone) => ({ value: phone, href: `tel:${phone.replace(/\s+/g, '')}` })),
];

export function SupportFooter() {
  const { t } = useTranslation();
  const [status, set_status] = useState('');
  const copy = async (value: string) => {
    try {
      await navigator.clipboard.writeText(value);
      set_status(t('supportCopied'));
    } catch {
      set_status(t('error'));
    }
  };
  return (
    <footer className="support-footer">
      <h2>{t('support')}</h2>
      {CONTACTS.map((contact) => (
        <div className="support-footer-row" key={contact.value}>
          <a href={contact.href}>
            <bdi dir="ltr">{contact.value}</bdi>
          </a>
          <button type="button" className="text-button" aria-label={`${t('copy')} · ${contact.value}`} onClick={() => void copy(contact.value)}>
            {t('copy')}
          </button>
        </div>
      ))}
      <p className="support-footer-status" role="status">
        {status}
      </p>
    </footer>
  );
}
