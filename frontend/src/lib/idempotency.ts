// One request id per distinct payload: a repeated submission of the same payload (after a failure
// or a lost answer) carries the same id, and the back end answers it with the stored result.
export function new_uuid(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === 'function') return c.randomUUID();
  const bytes = c.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export class IdempotencyKey {
  payload = '';
  key = '';

  for(payload: unknown): string {
    const text = JSON.stringify(payload) ?? '';
    if (text !== this.payload || this.key === '') {
      this.payload = text;
      this.key = new_uuid();
    }
    return this.key;
  }

  reset(): void {
    this.payload = '';
    this.key = '';
  }
}
