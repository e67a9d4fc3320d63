export { BRIDGE_HANDLER, NO_BRIDGE, invoke_command, type CommandName } from './native';
export { session_token, set_session_token } from './session';
export {
  request_document_output,
  request_operation,
  request_save_csv,
  type Args,
  type CsvOperation,
  type DocumentAction,
} from './requests';
export {
  BACKUP_FILTER,
  CSV_FILTER,
  IMAGE_FILTER,
  PDF_FILTER,
  ask_dialog,
  message_dialog,
  open_dialog,
  open_image_dialog,
  save_dialog,
  suggested_names,
  type ChosenImage,
  type DialogKind,
  type FileFilter,
} from './dialogs';
export { save_csv_via_dialog } from './csv';
