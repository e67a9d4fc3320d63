export { LoadingState } from './LoadingState';
export { PagePlaceholder } from './PagePlaceholder';
export { IdempotencyKey, new_uuid } from './idempotency';
export { today_local } from './today';
export { parse_snapshot, type Snapshot } from './snapshot';
export { use_operation_data } from './use_operation_data';
export { INLINE, type Run, type RunOptions } from './run';
export { use_unsaved_guard } from './use_unsaved_guard';
export { use_submit, type Submit } from './use_submit';
export { use_form_errors, FIELD_OF_CODE } from './use_form_errors';
export { use_shell, ShellContext, default_shell_context, type OpenTarget, type ShellContextValue } from './shell_context';
export { add_notification, type ToastEntry, type ToastTone } from './notifications';
export { BACKUP_PROGRESS_EVENT, DATA_ERROR_EVENT, DATA_RETRY_EVENT, IMPORT_BUSY_EVENT, raise_import_busy } from './events';
export {
  PAGE_KEYS,
  build_navigation,
  first_permitted_page,
  navigation_groups,
  page_icons,
  page_permissions,
  type PageKey,
} from './navigation';
export type { DirtyProps, DirtySetter } from './page_props';
export type { Theme } from './theme';
export {
  DeliveryOutputPanel,
  OrderOutputPanel,
  preview_page,
  use_document_action,
  type DocumentOutputAction,
  type OutputPanelProps,
} from './document_output';
