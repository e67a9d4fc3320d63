// Reads the translation keys a source text passes to t(...), translate(...) and
// translate_in(..., key): tests use it to check that every key a screen shows exists in both
// dictionaries.

// First argument of every such call, as written.
export function first_arguments(source: string): string[] {
  const found: string[] = [];
  const call = /\b(t|translate|translate_in)\(/g;
  for (let match = call.exec(source); match; match = call.exec(source)) {
    let i = match.index + match[0].length;
    let skip = match[1] === 'translate_in' ? 1 : 0;
    let depth = 0;
    let start = i;
    let quote: string | null = null;
    for (; i < source.length; i++) {
      const c = source[i] as string;
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
      } else if (c === "'" || c === '"' || c === '`') quote = c;
      else if (c === '(' || c === '{' || c === '[') depth++;
      else if (c === ')' || c === '}' || c === ']') {
        if (depth === 0) break;
        depth--;
      } else if (c === ',' && depth === 0) {
        if (skip === 0) break;
        skip--;
        start = i + 1;
      }
    }
    found.push(source.slice(start, i));
  }
  return found;
}

export interface CollectedKeys {
  // Literal keys, each with the file it was first seen in.
  keys: Map<string, string>;
  // Template literals that build a key from a value.
  templates: Map<string, string>;
}

// The literal keys and the key templates of a set of sources, by file name.
export function collect_keys(sources: Readonly<Record<string, string>>): CollectedKeys {
  const keys = new Map<string, string>();
  const templates = new Map<string, string>();
  for (const [file, source] of Object.entries(sources)) {
    for (const argument of first_arguments(source)) {
      // A literal compared with something (theme === 'dark' ? ...) chooses the key; it is not one.
      const bare = argument.replace(/[!=]==?\s*(['"])[^'"]*\1/g, '');
      for (const literal of bare.matchAll(/(['"])([^'"\n]*)\1/g)) keys.set(literal[2] as string, file);
      for (const template of bare.matchAll(/`([^`]*)`/g)) {
        const text = template[1] as string;
        if (text.includes('${')) templates.set(text, file);
        else keys.set(text, file);
      }
    }
  }
  return { keys, templates };
}
