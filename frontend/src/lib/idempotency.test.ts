import { describe, expect, it } from 'vitest';
import { IdempotencyKey } from './idempotency';
import { today_local } from './today';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('IdempotencyKey', () => {
  it('keeps one id per payload text and issues a new one on change or reset', () => {
    const key = new IdempotencyKey();
    const first = key.for({ operation: 'orders.create', lines: [1, 2] });
    expect(first).toMatch(UUID_V4);
    expect(key.for({ operation: 'orders.create', lines: [1, 2] })).toBe(first);
    const changed = key.for({ operation: 'orders.create', lines: [1, 3] });
    expect(changed).not.toBe(first);
    // Going back to the first payload is a change too.
    expect(key.for({ operation: 'orders.create', lines: [1, 2] })).not.toBe(changed);
    const before_reset = key.for('same');
    key.reset();
    expect(key.payload).toBe('');
    expect(key.key).toBe('');
    expect(key.for('same')).not.toBe(before_reset);
  });
});

describe('today_local', () => {
  it.each([
    // Casablanca is ahead of UTC outside Ramadan: late evening UTC is already tomorrow there.
    ['2025-01-14T23:30:00Z', '2025-01-15'],
    ['2025-01-14T22:30:00Z', '2025-01-14'],
    ['2024-12-31T23:59:00Z', '2025-01-01'],
    // During Ramadan 2025 (1 March to 30 March) the clock is at UTC.
    ['2025-03-10T23:30:00Z', '2025-03-10'],
  ])('%s is %s in Casablanca', (instant, expected) => {
    expect(today_local(new Date(instant))).toBe(expected);
  });
});
