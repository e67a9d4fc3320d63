// One slice of the dictionaries: the French and the Arabic map hold the same keys in the same order.
export interface Fragment {
  readonly fr: Readonly<Record<string, string>>;
  readonly ar: Readonly<Record<string, string>>;
}
