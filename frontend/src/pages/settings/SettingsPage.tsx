import { PagePlaceholder } from '../../lib';
import type { SettingsPageProps } from './types';

export function SettingsPage(_props: SettingsPageProps) {
  return <PagePlaceholder page="settings" />;
}
