export { AppRoot } from './AppRoot';
export { AppShell } from './AppShell';
