// A stored identity (client or company) as orders and delivery notes keep it: the JSON text of a
// flat object with a name. Anything else could not be shown safely and is the order's data fault.
export type Snapshot = Readonly<Record<string, string | number | null>>;

function invalid(): never {
  throw new Error('INVALID_ORDER_DATA');
}

export function parse_snapshot(text: unknown): Snapshot {
  if (typeof text !== 'string') invalid();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    invalid();
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) invalid();
  const object = value as Record<string, unknown>;
  if (typeof object.name !== 'string') invalid();
  for (const member of Object.values(object)) {
    if (member !== null && typeof member !== 'string' && typeof member !== 'number') invalid();
  }
  return object as Snapshot;
}
