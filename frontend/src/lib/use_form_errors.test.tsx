import { act, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it } from 'vitest';
import { error_message_of, translate } from '../i18n';
import { use_form_errors } from './use_form_errors';

function ClientForm({ error, disabled = false }: { error: unknown; disabled?: boolean }) {
  const form = useRef<HTMLFormElement>(null);
  const state = use_form_errors();
  return (
    <form ref={form} onInvalid={state.invalid} onSubmit={(e) => e.preventDefault()}>
      <fieldset disabled={disabled}>
        <input id="code" name="code" />
        <input id="client-email" name="email" type="email" />
        <input id="client-name" name="name" required />
      </fieldset>
      <p data-testid="errors">{JSON.stringify(state.errors)}</p>
      {state.alert}
      <button type="button" onClick={() => state.failure(error, form.current)}>
        fail
      </button>
      <button type="button" onClick={() => state.clear('code')}>
        clear
      </button>
      <button type="submit">save</button>
    </form>
  );
}

describe('use_form_errors', () => {
  it('puts a duplicate reference on the code field when the form has no reference field', async () => {
    render(<ClientForm error={new Error('DUPLICATE_REFERENCE')} />);
    await act(async () => fireEvent.click(screen.getByText('fail')));
    const text = error_message_of('DUPLICATE_REFERENCE');
    expect(JSON.parse(screen.getByTestId('errors').textContent ?? '{}')).toEqual({ code: text });
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(document.activeElement?.id).toBe('code');
    fireEvent.click(screen.getByText('clear'));
    expect(JSON.parse(screen.getByTestId('errors').textContent ?? '{}')).toEqual({ code: '' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('finds a field by its name, and does not focus it inside a disabled fieldset', async () => {
    render(<ClientForm error="INVALID_EMAIL" disabled />);
    await act(async () => fireEvent.click(screen.getByText('fail')));
    expect(JSON.parse(screen.getByTestId('errors').textContent ?? '{}')).toEqual({ 'client-email': error_message_of('INVALID_EMAIL') });
    expect(document.activeElement).toBe(document.body);
  });

  it('shows only the form-level message for a code that belongs to no field', async () => {
    render(<ClientForm error="STORAGE_ERROR" />);
    await act(async () => fireEvent.click(screen.getByText('fail')));
    expect(screen.getByTestId('errors').textContent).toBe('{}');
    expect(screen.getByRole('alert').textContent).toBe(translate('error'));
  });

  it('marks the controls the built-in validation refused, and focuses the first', async () => {
    render(<ClientForm error="" />);
    const email = document.getElementById('client-email') as HTMLInputElement;
    fireEvent.change(email, { target: { value: 'not an address' } });
    await act(async () => {
      (document.querySelector('form') as HTMLFormElement).checkValidity();
      await Promise.resolve();
    });
    expect(JSON.parse(screen.getByTestId('errors').textContent ?? '{}')).toEqual({
      'client-email': translate('uxInvalidEmail'),
      'client-name': translate('uxRequired'),
    });
    expect(document.activeElement?.id).toBe('client-email');
  });
});
