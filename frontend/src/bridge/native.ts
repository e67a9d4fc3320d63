// The desktop program's bridge: one script-message handler that answers each message with the
// command's value or rejects with the bare error code. Outside the desktop program it is missing,
// and every call fails.
export const BRIDGE_HANDLER = 'quillance';

export type CommandName =
  | 'quillance_request'
  | 'quillance_document'
  | 'quillance_save_csv'
  | 'dialog_open'
  | 'dialog_open_image'
  | 'dialog_save'
  | 'dialog_message';

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function handler(): MessageHandler | undefined {
  const webkit = (globalThis as { webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> } }).webkit;
  return webkit?.messageHandlers?.[BRIDGE_HANDLER];
}

// The code every call without a bridge fails with; it has no message of its own, so it shows the
// generic text wherever it is shown.
export const NO_BRIDGE = 'NATIVE_UNAVAILABLE';

export async function invoke_command(command: CommandName, args: Record<string, unknown> = {}): Promise<unknown> {
  const target = handler();
  if (!target) throw new Error(NO_BRIDGE);
  return target.postMessage({ ...args, command });
}
