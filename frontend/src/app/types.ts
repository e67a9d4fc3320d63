// The reply of "app.info"; the interface reads only `initialized`.
export interface AppInfo {
  name?: string;
  version?: string;
  productId?: string;
  initialized: boolean;
}

// The `user` of the "auth.login" reply.
export interface SignedInUser {
  id: string;
  name: string;
  username: string;
  role_id: string;
  permissions: string[];
}

export const THEME_STORAGE_KEY = 'tavmir-quillance-theme';
