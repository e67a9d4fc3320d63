// Cardinal plural categories of the two languages, written out so that every engine chooses the same
// form whatever locale data it carries. n is the absolute value; i its integer part.
export type PluralCategory = 'zero' | 'one' | 'two' | 'few' | 'many' | 'other';

export function plural_category(language: string, count: number): PluralCategory {
  const n = Math.abs(count);
  const integral = Number.isInteger(n);
  if (language === 'ar') {
    if (!integral) return 'other';
    if (n === 0) return 'zero';
    if (n === 1) return 'one';
    if (n === 2) return 'two';
    const rest = n % 100;
    if (rest >= 3 && rest <= 10) return 'few';
    if (rest >= 11 && rest <= 99) return 'many';
    return 'other';
  }
  // French (and the rules used for the French fallback).
  const i = Math.trunc(n);
  if (i === 0 || i === 1) return 'one';
  if (integral && n % 1_000_000 === 0) return 'many';
  return 'other';
}
