import type { DirtyProps, Theme } from '../../lib';

export interface SettingsPageProps extends DirtyProps {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}
