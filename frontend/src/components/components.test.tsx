import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { set_language, translate } from '../i18n';
import {
  BusinessActionSlot,
  ConfirmDialog,
  CreationSection,
  DateText,
  EmptyList,
  FinancialSummary,
  FormActions,
  FormField,
  OverflowMenu,
  Pagination,
  RowActions,
  ResultsToolbar,
  SearchableSelect,
  SortControl,
  UxButton,
  column_label,
  pagination_range,
} from '.';

function DialogHarness({ busy = false, onClose = () => {} }: { busy?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" onClick={() => setOpen(true)}>
        opener
      </button>
      <button type="button">elsewhere</button>
      <ConfirmDialog
        open={open}
        title="Delete?"
        description="For good."
        confirmLabel="Delete"
        busy={busy}
        onConfirm={() => {}}
        onClose={() => {
          onClose();
          setOpen(false);
        }}
      >
        <input aria-label="reason" />
      </ConfirmDialog>
    </div>
  );
}

describe('ConfirmDialog', () => {
  it('traps focus, closes on Escape and gives focus back', () => {
    render(<DialogHarness />);
    const opener = screen.getByText('opener');
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog');
    expect(document.body.style.overflow).toBe('hidden');
    const cancel = within(dialog).getByText('Annuler');
    const reason = within(dialog).getByLabelText('reason');
    const confirm = within(dialog).getByText('Delete');
    expect(document.activeElement).toBe(cancel);

    // Tab order inside: reason, cancel, confirm, and around again.
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(confirm);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(reason);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(confirm);

    // Focus that escapes is pulled back to the first enabled button.
    act(() => screen.getByText('elsewhere').focus());
    expect(document.activeElement).toBe(cancel);

    fireEvent.keyDown(cancel, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.body.style.overflow).toBe('');
    expect(document.activeElement).toBe(opener);
  });

  it('ignores Escape while busy and holds focus on itself', () => {
    const onClose = vi.fn();
    const { rerender } = render(<DialogHarness onClose={onClose} />);
    fireEvent.click(screen.getByText('opener'));
    rerender(<DialogHarness busy onClose={onClose} />);
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    expect(dialog.getAttribute('aria-busy')).toBe('true');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect((within(dialog).getByText('Annuler') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('Pagination', () => {
  it('computes the rows shown', () => {
    expect(pagination_range(3, 25, 57)).toEqual({ first: 51, last: 57 });
    expect(pagination_range(1, 25, 57)).toEqual({ first: 1, last: 25 });
    expect(pagination_range(1, 25, 0)).toBeUndefined();
  });

  it('shows the range and the total, with next disabled on the last page', () => {
    const onPage = vi.fn();
    render(<Pagination page={3} pages={3} total={57} onPage={onPage} />);
    const nav = screen.getByRole('navigation', { name: 'Pagination' });
    expect(nav.querySelector('p')?.textContent).toBe('51\u201357 sur 57');
    expect((screen.getByText('Suivant') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByText('Précédent'));
    expect(onPage).toHaveBeenCalledWith(2);
  });

  it('shows the zero text and no buttons without results, and Arabic-Indic digits in Arabic', () => {
    const { rerender } = render(<Pagination page={1} pages={1} total={0} onPage={() => {}} />);
    expect(screen.getByRole('navigation').textContent).toBe('0 résultat');
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    act(() => set_language('ar'));
    rerender(<Pagination page={1} pages={1} total={7} onPage={() => {}} />);
    expect(screen.getByRole('navigation').textContent).toBe('١\u2013٧ من ٧');
    expect(screen.queryAllByRole('button')).toHaveLength(0);
  });
});

describe('OverflowMenu', () => {
  const items = (onSelect = vi.fn()) => [
    { id: 'a', label: 'Edit', onSelect },
    { id: 'b', label: 'Copy', onSelect, disabled: true },
    { id: 'c', label: 'Archive', onSelect },
    { id: 'd', label: 'Delete', onSelect, danger: true },
  ];

  it('moves over enabled items, wraps, and returns focus on Escape and choice', () => {
    const onSelect = vi.fn();
    render(<OverflowMenu label="More" items={items(onSelect)} />);
    const button = screen.getByRole('button', { name: 'More' });
    fireEvent.keyDown(button, { key: 'ArrowUp' });
    const menu = screen.getByRole('menu', { name: 'More' });
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.getAttribute('aria-controls')).toBe(menu.id);
    expect(document.activeElement?.textContent).toBe('Delete');
    expect(screen.getByText('Delete').hasAttribute('data-separated')).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Edit');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toBe('Archive'); // the disabled item is skipped
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(document.activeElement?.textContent).toBe('Edit');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);

    fireEvent.click(button);
    expect(document.activeElement?.textContent).toBe('Edit');
    fireEvent.click(screen.getByText('Archive'));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(onSelect).toHaveBeenCalledTimes(1);
  });

  it('closes on a press outside and on Tab', () => {
    render(<OverflowMenu label="More" items={items()} />);
    const button = screen.getByRole('button', { name: 'More' });
    fireEvent.click(button);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    // Tab and Shift+Tab, the latter as WebKitGTK reports it (unidentified key, Tab key code).
    for (const tab of [{ key: 'Tab' }, { key: 'Tab', shiftKey: true }, { key: 'Unidentified', code: 'Tab', shiftKey: true }]) {
      fireEvent.click(button);
      expect(fireEvent.keyDown(document.activeElement!, tab)).toBe(false);
      expect(screen.queryByRole('menu')).toBeNull();
      expect(document.activeElement).toBe(button);
    }
  });

  it('focuses no item when all are disabled', () => {
    render(<OverflowMenu label="More" items={[{ id: 'x', label: 'X', onSelect: () => {}, disabled: true }]} />);
    const button = screen.getByRole('button', { name: 'More' });
    button.focus();
    fireEvent.click(button);
    expect(screen.getByRole('menu')).toBeTruthy();
    expect(document.activeElement).toBe(button);
  });
});

describe('FormField', () => {
  it('wires the label, the descriptions, the error alert and the busy state', () => {
    const { rerender } = render(
      <FormField label="Email" required help="Used for invoices" error="Invalid" id="email">
        <input />
      </FormField>,
    );
    const input = screen.getByRole('textbox', { name: 'Email' });
    expect(input.id).toBe('email');
    expect(input.getAttribute('aria-describedby')).toBe('email-help email-error');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect((input as HTMLInputElement).required).toBe(true);
    expect(screen.getByRole('alert').textContent).toBe('Invalid');
    rerender(
      <FormField label="Email" busy>
        <input />
      </FormField>,
    );
    const again = screen.getByRole('textbox', { name: 'Email' });
    expect(again.hasAttribute('aria-describedby')).toBe(false);
    expect(again.hasAttribute('aria-invalid')).toBe(false);
    expect((again as HTMLInputElement).disabled).toBe(true);
  });
});

describe('buttons and small blocks', () => {
  it('a busy button is disabled, marked busy and cannot be overridden', () => {
    render(
      <UxButton busy className="x" aria-busy="false" disabled={false}>
        Go
      </UxButton>,
    );
    const button = screen.getByRole('button');
    expect(button.className).toBe('ux-button ux-button-secondary x');
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.getAttribute('type')).toBe('button');
    expect(button.querySelector('.ux-spinner')?.getAttribute('aria-hidden')).toBe('true');
  });

  it('FormActions while busy', () => {
    render(<FormActions busy cancel={() => {}} />);
    const [cancel, submit] = screen.getAllByRole('button') as HTMLButtonElement[];
    expect(cancel?.disabled).toBe(true);
    expect(submit?.disabled).toBe(true);
    expect(submit?.textContent).toBe('Enregistrement…');
    expect(submit?.getAttribute('type')).toBe('submit');
  });

  it('FinancialSummary shows a dash for missing members and emphasises the totals', () => {
    render(
      <FinancialSummary
        value={{ net_cents: 150000, total_cents: '180000', balance_cents: null }}
        rows={[
          ['net', 'net_cents'],
          ['total', 'total_cents'],
          ['balance', 'balance_cents'],
        ]}
      />,
    );
    const section = screen.getByRole('region', { name: 'Résumé financier' });
    const rows = section.querySelectorAll('dl > div');
    expect(rows[0]?.textContent).toBe('Total net HT1.500,00 MAD');
    expect(rows[0]?.classList.contains('ux-financial-major')).toBe(false);
    expect(rows[1]?.classList.contains('ux-financial-major')).toBe(true);
    expect(rows[2]?.textContent).toBe('Solde—');
    expect(rows[2]?.classList.contains('ux-financial-major')).toBe(true);
  });

  it('SearchableSelect keeps the current choice and says when nothing matches', () => {
    const onChange = vi.fn();
    render(
      <SearchableSelect
        id="client"
        label="Client"
        value="b"
        options={[
          { value: 'a', label: 'Atlas' },
          { value: 'b', label: 'Bahia' },
        ]}
        onChange={onChange}
      />,
    );
    const search = screen.getByRole('searchbox', { name: 'Rechercher · Client' });
    expect(search.id).toBe('client-search');
    fireEvent.change(search, { target: { value: 'ATL' } });
    const select = screen.getByRole('combobox', { name: 'Client' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['', 'a', 'b']);
    expect(screen.queryByText(translate('formNoChoiceResult'))).toBeNull();
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect([...select.options].map((o) => o.value)).toEqual(['', 'b']);
    expect(screen.getByText('Aucun choix ne correspond à cette recherche.')).toBeTruthy();
    fireEvent.change(select, { target: { value: '' } });
    expect(onChange).toHaveBeenCalledWith('');
  });

  it('SearchableSelect gives the whole name of the choice, written out and as a tooltip, and of each option', () => {
    const long = 'Société Marocaine de Distribution et de Logistique du Grand Casablanca SARL';
    const { rerender } = render(
      <SearchableSelect id="client" label="Client" value="l" options={[{ value: 'l', label: long }, { value: 's', label: 'Atlas' }]} onChange={() => {}} />,
    );
    const select = screen.getByRole('combobox', { name: 'Client' }) as HTMLSelectElement;
    expect(select.title).toBe(long);
    expect([...select.options].map((o) => o.title)).toEqual(['', long, 'Atlas']);
    // The closed list cuts the name at its width: the whole choice is also written out as text.
    expect(document.querySelector('.ux-search-choice-chosen')?.textContent).toBe(long);
    rerender(<SearchableSelect id="client" label="Client" value="" options={[{ value: 'l', label: long }]} onChange={() => {}} />);
    expect(select.hasAttribute('title')).toBe(false);
    expect(document.querySelector('.ux-search-choice-chosen')).toBeNull();
  });

  it('RowActions without anything renders an empty block; EmptyList picks its title and action', () => {
    const { container } = render(<RowActions label="Atlas" />);
    expect(container.querySelector('.ux-row-actions')?.childElementCount).toBe(0);
    const create = vi.fn();
    const { rerender } = render(<EmptyList module="clients" filtered={false} create={create} />);
    expect(screen.getByRole('heading', { name: 'Aucun client pour le moment.' })).toBeTruthy();
    const button = screen.getByRole('button', { name: 'Créer' });
    expect(button.className).toContain('ux-button-primary');
    rerender(<EmptyList module="clients" filtered reset={() => {}} create={create} />);
    expect(screen.getByRole('heading', { name: 'Aucun client ne correspond à vos filtres.' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Réinitialiser' })).toBeTruthy();
  });

  it('column_label hides the identifier columns and renames a few', () => {
    expect(['id', 'client_id', 'role_id'].map((k) => column_label(k, translate))).toEqual([undefined, undefined, undefined]);
    expect(column_label('quantity_milli', translate)).toBe('Quantité');
    expect(column_label('days_overdue', translate)).toBe('Jours de retard');
    expect(column_label('due', translate)).toBe('Échéance');
    expect(column_label('amount_cents', translate)).toBe('Montant (MAD)');
    expect(column_label('brand_new_column', translate)).toBe('brand_new_column');
  });
});

describe('list helpers', () => {
  it('ResultsToolbar announces the count in the bare language format, and holds a placeholder without one', () => {
    const { container, rerender } = render(<ResultsToolbar total={1234}>x</ResultsToolbar>);
    const line = container.querySelector('.doc-list-results-toolbar > p');
    expect(line?.getAttribute('aria-live')).toBe('polite');
    expect(line?.textContent).toBe('Résultats : 1\u202f234');
    act(() => set_language('ar'));
    rerender(<ResultsToolbar total={1234}>x</ResultsToolbar>);
    expect(container.querySelector('.doc-list-results-toolbar > p')?.textContent).toBe('النتائج: ١٬٢٣٤');
    rerender(<ResultsToolbar>x</ResultsToolbar>);
    expect(container.querySelector('.doc-list-results-toolbar')?.firstElementChild?.tagName).toBe('SPAN');
  });

  it('SortControl reports the chosen key and the direction', () => {
    const onSort = vi.fn();
    const onDirection = vi.fn();
    render(
      <SortControl sort="date" label="Trier par" descending onSort={onSort} onDirection={onDirection}>
        <option value="date">Date</option>
        <option value="number">Numéro</option>
      </SortControl>,
    );
    const direction = screen.getByRole('combobox', { name: 'Sens du tri' }) as HTMLSelectElement;
    expect(direction.value).toBe('desc');
    fireEvent.change(screen.getByRole('combobox', { name: 'Trier par' }), { target: { value: 'number' } });
    expect(onSort).toHaveBeenCalledWith('number');
    fireEvent.change(direction, { target: { value: 'asc' } });
    expect(onDirection).toHaveBeenLastCalledWith(false);
  });

  it('DateText keeps the date in its attribute and shows the list form', () => {
    const { container } = render(<DateText value="2024-01-15" />);
    const time = container.querySelector('time');
    expect(time?.getAttribute('datetime')).toBe('2024-01-15');
    expect(time?.querySelector('bdi.ux-identifier')?.textContent).toBe('15/01/2024');
  });

  it('CreationSection outside a creation editor is a form section that starts with the count', () => {
    const { container } = render(
      <CreationSection creation={false} title="Lignes" count="3 lignes">
        <span>child</span>
      </CreationSection>,
    );
    const grid = container.querySelector('section.ux-form-section > .ux-form-grid');
    expect(grid?.firstElementChild?.tagName).toBe('P');
    expect(grid?.firstElementChild?.textContent).toBe('3 lignes');
  });

  it('BusinessActionSlot gives focus back to its first button when the workflow panel closes', async () => {
    function Slot() {
      const [open, setOpen] = useState(true);
      return (
        <BusinessActionSlot>
          {open ? (
            <section className="delivery-invoice-workflow">
              <button type="button" onClick={() => setOpen(false)}>
                close panel
              </button>
            </section>
          ) : (
            <UxButton onClick={() => setOpen(true)}>reopen</UxButton>
          )}
        </BusinessActionSlot>
      );
    }
    render(<Slot />);
    const close = screen.getByText('close panel');
    close.focus();
    fireEvent.click(close);
    await act(async () => {
      await Promise.resolve();
    });
    expect(document.activeElement).toBe(screen.getByText('reopen'));
  });
});
