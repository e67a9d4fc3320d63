import type { InputHTMLAttributes } from 'react';

// Dates, amounts, quantities and rates read left to right in both languages, as they print. In a
// right-to-left page the browser would lay a date field's day, month and year out mirrored, with
// its separators side by side, and an amount's digit groups in reverse order; these fields fix
// the direction on the element itself (not only in a style sheet, which a page's own rules can
// outweigh) and keep the value at the field's start edge in the page's direction.

type InputProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'dir' | 'type'>;

function classes(own: string, extra: string | undefined): string {
  return extra ? `${own} ${extra}` : own;
}

// A calendar date, its value "YYYY-MM-DD". The style sheet lays its day, month and year out in
// their order whatever the language (see .ux-date-input).
export function DateInput({ className, ...props }: InputProps) {
  return <input {...props} type="date" dir="ltr" className={classes('ux-ltr-field ux-date-input', className)} />;
}

// An amount, a quantity or a rate typed as text and parsed exactly by the screen (decimal comma);
// `integer` offers the numeric keypad without a decimal separator and the browser's own number
// field, for counts such as days or a position.
export function NumberInput({ className, integer = false, ...props }: InputProps & { integer?: boolean }) {
  return integer ? (
    <input {...props} type="number" dir="ltr" className={classes('ux-ltr-field ux-number-input', className)} />
  ) : (
    <input inputMode="decimal" {...props} type="text" dir="ltr" className={classes('ux-ltr-field ux-number-input', className)} />
  );
}
