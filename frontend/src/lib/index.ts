export { LoadingState } from './LoadingState';
export { PagePlaceholder } from './PagePlaceholder';
export { IdempotencyKey, new_uuid } from './idempotency';
export { today_local } from './today';
export { parse_snapshot, type Snapshot } from './snapshot';
export { use_operation_data } from './use_operation_data';
export { INLINE, IN_PLACE, signed_out_by, type OutputDocument, type OutputOptions, type Run, type RunOptions, type SaveCsv } from './run';
export { use_unsaved_guard } from './use_unsaved_guard';
export { use_submit, type Submit, type SubmitOptions } from './use_submit';
export { begin_work, next_paint, use_work_in_progress } from './work_in_progress';
export { WorkingLine } from './WorkingLine';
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
  type DocumentActionOptions,
  type DocumentOutputAction,
  type OutputOutcome,
  type OutputPanelProps,
} from './document_output';
