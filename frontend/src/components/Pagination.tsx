import { format_count } from '../format';
import { useTranslation } from '../i18n';
import { Identifier } from './Identifier';
import { UxButton } from './UxButton';

export interface PaginationProps {
  page: number;
  pages: number;
  total: number;
  pageSize?: number;
  onPage: (page: number) => void;
}

// First and last row shown on a page; undefined when there is nothing to show.
export function pagination_range(page: number, page_size: number, total: number): { first: number; last: number } | undefined {
  if (total === 0) return undefined;
  return { first: (page - 1) * page_size + 1, last: Math.min(page * page_size, total) };
}

export function Pagination({ page, pages, total, pageSize = 25, onPage }: PaginationProps) {
  const { t, language } = useTranslation();
  const range = pagination_range(page, pageSize, total);
  return (
    <nav className="ux-pagination" aria-label={t('pagination')}>
      <p className="ux-pagination-range">
        {range ? (
          <>
            <Identifier>
              {format_count(range.first, language)}
              {'\u2013'}
              {format_count(range.last, language)}
            </Identifier>{' '}
            {t('uxOf')} <Identifier>{format_count(total, language)}</Identifier>
          </>
        ) : (
          t('listZeroResults', { number: format_count(0, language) })
        )}
      </p>
      {pages > 1 ? (
        <div className="ux-actions">
          <UxButton disabled={page <= 1} onClick={() => onPage(page - 1)}>
            {t('previous')}
          </UxButton>
          <UxButton disabled={page >= pages} onClick={() => onPage(page + 1)}>
            {t('next')}
          </UxButton>
        </div>
      ) : null}
    </nav>
  );
}
