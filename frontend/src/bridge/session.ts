// The session token lives in this module's memory only: never in storage, so reloading the
// interface signs the user out.
let token: string | null = null;

export function set_session_token(value: string | null): void {
  token = value;
}

export function session_token(): string | null {
  return token;
}
