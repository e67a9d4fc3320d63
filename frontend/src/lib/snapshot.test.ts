import { describe, expect, it } from 'vitest';
import { parse_snapshot } from './snapshot';

describe('parse_snapshot', () => {
  it('reads a flat identity with texts, numbers and nulls', () => {
    expect(parse_snapshot('{"name":"Atlas","ice":"0015","capital":100000,"fax":null}')).toEqual({ name: 'Atlas', ice: '0015', capital: 100000, fax: null });
  });

  it.each([
    // A nested member could hide anything a screen would print unchecked.
    ['a nested object', '{"name":"A","address":{"street":"x"}}'],
    ['a nested list', '{"name":"A","phones":["1"]}'],
    ['a name that is not a text', '{"name":7}'],
    ['no name', '{"city":"Fès"}'],
    ['a list', '[{"name":"A"}]'],
    ['broken JSON', '{"name":'],
    ['no text at all', null],
  ])('refuses %s', (_why, text) => {
    expect(() => parse_snapshot(text)).toThrow('INVALID_ORDER_DATA');
  });
});
