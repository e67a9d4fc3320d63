import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { install_fake_native, type FakeNative } from '../../../bridge/fake_native';
import { error_message_of, translate } from '../../../i18n';
import { IMPORT_BUSY_EVENT } from '../../../lib';
import { deferred, shell_harness, type Answer } from '../../../lib/test_support';
import { ImportWizard } from './ImportWizard';
import { import_column_label } from './import_model';

const CSV = 'code;type;name\r\nC1;company;Atlas\r\n';

function summary(extra: Record<string, number> = {}) {
  return { created: 1, duplicates: 0, errors: 0, ignored: 0, total: 1, updated: 0, valid: 1, ...extra };
}

function preview(page = 1, extra: Record<string, unknown> = {}) {
  return {
    fingerprint: `fp-${page}`,
    page,
    pages: 3,
    rows: [{ line: 2 + (page - 1) * 100, action: 'create', record: { code: 'C1', name: 'Atlas', id: '__import_1' }, errors: [] }],
    summary: summary({ total: 250, valid: 250, created: 250 }),
    ...extra,
  };
}

function mount(answer: Answer, entity: 'clients' | 'catalog_items' = 'clients') {
  const harness = shell_harness(answer, ['clients.manage', 'catalog.manage']);
  const props = { close: vi.fn(), dirty: vi.fn(), done: vi.fn() };
  render(harness.wrap(<ImportWizard entity={entity} {...props} />));
  return { ...harness, ...props };
}

function choose(content: BlobPart | BlobPart[], name = 'clients.csv') {
  const file = new File(Array.isArray(content) ? content : [content], name, { type: 'text/csv' });
  const input = document.getElementById('import-file') as HTMLInputElement;
  fireEvent.change(input, { target: { files: [file] } });
}

const button = (key: string) => screen.getByRole('button', { name: translate(key) });
// The step buttons; the pager has buttons of the same names.
const step_button = (which: 'next' | 'previous') => document.querySelector(`.import-${which}`) as HTMLButtonElement;
const step_of = () => Number(document.querySelector('.importer')?.getAttribute('data-step'));

let fake: FakeNative | undefined;
afterEach(() => {
  fake?.uninstall();
  fake = undefined;
});

describe('ImportWizard files', () => {
  it('refuses a file of 5,000,001 bytes and one that is not UTF-8, before any request', async () => {
    const h = mount(() => preview());
    choose(new Uint8Array(5_000_001));
    await screen.findByText(translate('importFileError'));
    choose(new Uint8Array([0x63, 0x6f, 0x64, 0x65, 0xff, 0x0a]));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(translate('importFileError')));
    expect(step_button('next').disabled).toBe(true);
    expect(h.state.calls).toEqual([]);
    expect(h.dirty).not.toHaveBeenCalled();
    // A valid file, with its byte-order mark, is taken without the mark.
    choose([new Uint8Array([0xef, 0xbb, 0xbf]), CSV]);
    await screen.findByText('clients.csv');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(h.dirty).toHaveBeenCalledWith(true);
    fireEvent.click(step_button('next'));
    await waitFor(() => expect(step_of()).toBe(1));
    expect(h.calls_of('imports.preview')).toEqual([{ entity: 'clients', csv: CSV, policy: 'ignore', page: 1 }]);
  });

  it('saves the template under its suggested name and reports only on screen when it fails', async () => {
    let fail = false;
    fake = install_fake_native((message) => {
      if (message.command === 'dialog_save') return '/tmp/clients-modele.csv';
      if (fail) throw new Error('FILE_EXISTS');
      return { ok: true };
    });
    const h = mount(() => null);
    fireEvent.click(button('importTemplate'));
    await waitFor(() => expect(h.state.notes).toEqual([{ text: translate('uxCsvSaved'), tone: 'success' }]));
    expect(fake.messages[0]).toMatchObject({ command: 'dialog_save', options: { defaultPath: 'clients-modele.csv' } });
    expect(fake.messages[1]).toMatchObject({ command: 'quillance_save_csv', operation: 'imports.template', args: { entity: 'clients' } });
    fail = true;
    fireEvent.click(button('importTemplate'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(error_message_of('FILE_EXISTS')));
    expect(h.state.notes).toHaveLength(1);
  });
});

describe('ImportWizard steps', () => {
  it('walks from the file to the result with one request id, and reloads the list once done', async () => {
    // The shell's bridge does not keep the key order the back end wrote.
    const shuffled = { valid: 1, updated: 0, total: 1, ignored: 0, errors: 0, duplicates: 0, created: 1 };
    const h = mount((op, args) => (op === 'imports.commit' ? shuffled : preview(args.page as number, { summary: shuffled })));
    choose(CSV);
    await screen.findByText('clients.csv');
    fireEvent.click(step_button('next'));
    await waitFor(() => expect(step_of()).toBe(1));
    const preview_tiles = [...document.querySelectorAll('[data-summary="preview"] .import-summary-tile')].map((e) => e.getAttribute('data-key'));
    expect(preview_tiles).toEqual(['created', 'duplicates', 'errors', 'ignored', 'total', 'updated', 'valid']);
    const current = () => document.querySelector('[aria-current="step"]')?.textContent;
    expect(current()).toBe(`2. ${translate('importPreview')}${translate('importCurrent')}`);
    expect(document.querySelector('[data-step-index="0"] .import-step-status')?.textContent).toBe(translate('importCompleted'));
    expect(document.querySelector('[data-step-index="4"] .import-step-status')?.textContent).toBe(translate('importUpcoming'));
    fireEvent.click(step_button('next'));
    expect(step_of()).toBe(2);
    expect(screen.getByText(translate('importReady'))).toBeTruthy();
    fireEvent.click(step_button('previous'));
    expect(step_of()).toBe(1);
    fireEvent.click(step_button('next'));
    fireEvent.click(step_button('next'));
    expect(step_of()).toBe(3);
    // Steps 1 to 3 send nothing.
    expect(h.calls_of('imports.preview')).toHaveLength(1);
    fireEvent.click(button('importCommit'));
    await waitFor(() => expect(step_of()).toBe(4));
    const commit = h.calls_of('imports.commit');
    expect(commit).toHaveLength(1);
    expect(commit[0]).toMatchObject({ entity: 'clients', csv: CSV, policy: 'ignore', fingerprint: 'fp-1' });
    expect(commit[0]?.request_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(h.done).toHaveBeenCalledTimes(1);
    expect(h.dirty).toHaveBeenLastCalledWith(false);
    expect(h.state.notes).toContainEqual({ text: translate('importDone'), tone: 'success' });
    const tiles = [...document.querySelectorAll('[data-summary="result"] .import-summary-tile dt')].map((e) => e.textContent);
    expect(tiles).toEqual(['Créées', 'Doublons', 'Erreurs', 'Ignorées', 'Nombre de lignes', 'Mises à jour', 'Lignes valides']);
    expect(current()).toBe(`5. ${translate('importResult')}${translate('importCompleted')}`);
    // Closing after the commit asks nothing.
    fireEvent.click(button('close'));
    expect(h.close).toHaveBeenCalledTimes(1);
  });

  it('sends one request for a double click on next and on the commit, and marks itself busy meanwhile', async () => {
    const first = deferred();
    const committed = deferred();
    const busy: unknown[] = [];
    const listen = (event: Event) => busy.push((event as CustomEvent).detail);
    window.addEventListener(IMPORT_BUSY_EVENT, listen);
    const h = mount((op) => (op === 'imports.commit' ? committed.promise : first.promise));
    choose(CSV);
    await screen.findByText('clients.csv');
    fireEvent.click(step_button('next'));
    fireEvent.click(step_button('next'));
    expect(screen.getByRole('status').textContent).toBe(translate('loading'));
    await act(async () => first.resolve(preview()));
    await waitFor(() => expect(step_of()).toBe(1));
    expect(h.calls_of('imports.preview')).toHaveLength(1);
    fireEvent.click(step_button('next'));
    fireEvent.click(step_button('next'));
    const commit = button('importCommit');
    fireEvent.click(commit);
    fireEvent.click(commit);
    expect(screen.getByRole('status').textContent).toBe(translate('importBusy'));
    expect(busy.at(-1)).toBe(true);
    await act(async () => committed.resolve(summary()));
    await waitFor(() => expect(step_of()).toBe(4));
    expect(h.calls_of('imports.commit')).toHaveLength(1);
    expect(busy.at(-1)).toBe(false);
    window.removeEventListener(IMPORT_BUSY_EVENT, listen);
  });

  it('shows a row in error with its line and column label, marks the validation step and keeps the commit closed', async () => {
    const rows = [
      { line: 7, action: 'error', record: { reference: 'P-7', name: 'Encre' }, errors: ['price_ht: INVALID_DECIMAL', 'AMBIGUOUS_DUPLICATE'] },
      { line: 8, action: 'create', record: { reference: 'P-8', name: 'Papier' }, errors: [] },
    ];
    const h = mount(() => preview(1, { rows, summary: summary({ errors: 1, valid: 1, total: 2 }) }), 'catalog_items');
    choose('reference;name\n');
    await screen.findByText('clients.csv');
    fireEvent.click(step_button('next'));
    await waitFor(() => expect(step_of()).toBe(1));
    const line = document.querySelector('tr[data-line="7"]') as HTMLElement;
    expect(within(line).getByText('7')).toBeTruthy();
    expect(within(line).getByText('P-7')).toBeTruthy();
    expect(within(line).getByText('Opération impossible')).toBeTruthy();
    expect(line.querySelector('.import-row-errors')?.textContent).toBe(
      `${translate('price_cents')} : ${error_message_of('INVALID_DECIMAL')} · ${error_message_of('AMBIGUOUS_DUPLICATE')}`,
    );
    expect(document.querySelector('tr[data-line="8"] .import-row-errors')?.textContent).toBe(`✓ ${translate('rowValid')}`);
    expect(document.querySelector('[data-step-index="2"] .import-step-status')?.textContent).toBe(translate('importErrorsToFix'));
    fireEvent.click(step_button('next'));
    expect(screen.getByText(translate('importErrorsToFix'), { selector: '.import-hint' })).toBeTruthy();
    expect(screen.getByRole('table', { name: translate('importValidation') })).toBeTruthy();
    fireEvent.click(step_button('next'));
    expect((button('importCommit') as HTMLButtonElement).disabled).toBe(true);
    expect(h.calls_of('imports.commit')).toEqual([]);
  });

  it('previews page 1 again when the policy changes on another page, and pages with the current policy', async () => {
    const h = mount((_op, args) => preview(args.page as number));
    choose(CSV);
    await screen.findByText('clients.csv');
    fireEvent.click(step_button('next'));
    await waitFor(() => expect(step_of()).toBe(1));
    fireEvent.click(step_button('next'));
    fireEvent.click(step_button('next'));
    fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: translate('next') }));
    await screen.findByText('102');
    fireEvent.click(screen.getByRole('radio', { name: translate('importUpdate') }));
    await screen.findByText('2');
    expect(screen.getByText(translate('importUpdate'), { selector: 'b' })).toBeTruthy();
    expect(h.calls_of('imports.preview').map((a) => [a.page, a.policy])).toEqual([
      [1, 'ignore'],
      [2, 'ignore'],
      [1, 'update'],
    ]);
    fireEvent.click(button('importCommit'));
    await waitFor(() => expect(h.calls_of('imports.commit')).toHaveLength(1));
    expect(h.calls_of('imports.commit')[0]).toMatchObject({ policy: 'update', fingerprint: 'fp-1' });
  });

  it('stays on its step with the message when a request fails, and retries the commit with the same request id', async () => {
    let commits = 0;
    const h = mount((op) => {
      if (op === 'imports.commit') {
        commits += 1;
        if (commits === 1) throw new Error('IMPORT_CHANGED');
        return summary();
      }
      return preview();
    });
    choose(CSV);
    await screen.findByText('clients.csv');
    fireEvent.click(step_button('next'));
    await waitFor(() => expect(step_of()).toBe(1));
    fireEvent.click(step_button('next'));
    fireEvent.click(step_button('next'));
    fireEvent.click(button('importCommit'));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(error_message_of('IMPORT_CHANGED')));
    expect(step_of()).toBe(3);
    expect(h.done).not.toHaveBeenCalled();
    fireEvent.click(button('importCommit'));
    await waitFor(() => expect(step_of()).toBe(4));
    const ids = h.calls_of('imports.commit').map((a) => a.request_id);
    expect(ids[0]).toBe(ids[1]);
  });

  it('asks before closing once a file was read, and not before', async () => {
    const first = mount(() => preview());
    fireEvent.click(button('importClose'));
    expect(first.close).toHaveBeenCalledTimes(1);
    choose(CSV);
    await screen.findByText('clients.csv');
    fireEvent.click(button('importClose'));
    expect(first.close).toHaveBeenCalledTimes(1);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect(first.close).toHaveBeenCalledTimes(2);
    expect(first.dirty).toHaveBeenLastCalledWith(false);
  });
});

describe('import_column_label', () => {
  it.each([
    ['catalog_items', 'price_cents', 'Prix HT (MAD)'],
    ['catalog_items', 'discount_percent', 'Remise (%)'],
    ['catalog_items', 'name', 'Produit / Service'],
    ['catalog_items', 'code', 'Champ à vérifier'],
    ['clients', 'email', 'E-mail'],
    ['clients', ' email ', 'Champ à vérifier'],
  ] as const)('%s %s reads %s', (entity, key, label) => {
    expect(import_column_label(entity, key, (k) => translate(k))).toBe(label);
  });
});
