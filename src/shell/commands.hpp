#pragma once
// What the page may ask of the shell, without any GTK: matching a bridge message to a
// command, reading the command's arguments, and the request and CSV commands themselves.
// The GTK side (bridge.cpp) only moves JSON in and out of the web view.
//
// Wire format (one script-message handler named "quillance", with reply): the page calls
//   await window.webkit.messageHandlers.quillance.postMessage({command, ...arguments})
// which resolves with the command's value or rejects with an Error whose message is the bare
// error code (or, for a malformed call, the shell's own message naming the command and key).
//   {command: "quillance_request", token, operation, args}
//   {command: "quillance_save_csv", token, operation, args, path}
//   {command: "quillance_document", token, args, action}
//   {command: "dialog_open", options: {title?, multiple?: false, filters?: [{name, extensions}]}}
//       → the chosen path, or null
//   {command: "dialog_save", options: {title?, defaultPath?, filters?}} → the chosen path, or null
//   {command: "dialog_message", message, options: {title?, kind?: "info"|"warning"|"error",
//       okLabel?, cancelLabel?}} → true when the OK button was chosen; with a cancelLabel the
//       dialog has two buttons (the interface's yes/no question), otherwise one.
//   {command: "dialog_open_image", options: as dialog_open} → null when cancelled, else the chosen
//       file read for the page: {name, size, type, base64} (see read_chosen_image)
//   {command: "automation_dialog_answer", dialog: "open"|"save"|"message", answer}
//       → true; exists only when the program runs under --automation (see DialogPresets).
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "gateway/gateway.hpp"
#include "shell/guarded_state.hpp"

namespace quillance::shell {

inline constexpr const char* kBridgeName = "quillance";
inline constexpr const char* kMainLabel = "main";

enum class Command { Request, SaveCsv, Document, DialogOpen, DialogOpenImage, DialogSave, DialogMessage, AutomationDialogAnswer };

// The command named by the message's "command" member, compared byte for byte.
std::optional<Command> match_command(const json& message);
// The shell's rejection of a message that names no command of ours.
std::string unknown_command_message(const json& message);

// A reply to the page: a value, or a rejection text.
struct Reply {
  bool ok = false;
  json value;
  std::string error;

  static Reply of_value(json v) { return Reply{true, std::move(v), {}}; }
  static Reply of_error(std::string e) { return Reply{false, nullptr, std::move(e)}; }
  static Reply of_result(const core::Result<json>& r) { return r ? of_value(*r) : of_error(r.error().code); }
};

// The JSON text handed to the page for a value. Texts that are not valid UTF-8 (a file name the
// dialog found on disk, bytes read back from the database) get U+FFFD in place of the bad bytes:
// the page can hold nothing else, and a reply must never fail to be sent.
std::string reply_json_text(const json& value);

struct RequestArgs {
  std::optional<std::string> token;
  std::string operation;
  json args;
};
struct CsvArgs {
  std::optional<std::string> token;
  std::string operation;
  json args;
  std::string path;
};
struct DocumentArgs {
  std::optional<std::string> token;
  json args;
  std::string action;
};

// Argument readers, in the order the commands read their keys; the first missing or ill-typed
// key fails with the shell's own message naming the command and that key.
std::expected<RequestArgs, std::string> read_request_args(const json& message);
std::expected<CsvArgs, std::string> read_csv_args(const json& message);
std::expected<DocumentArgs, std::string> read_document_args(const json& message);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogOptions {
  std::string title;
  std::optional<std::string> default_path;  // save only: a file name, or an absolute path
  std::vector<FileFilter> filters;
};
struct MessageOptions {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string ok_label;
  std::optional<std::string> cancel_label;  // present: a yes/no question with two buttons
};
std::expected<FileDialogOptions, std::string> read_file_dialog_options(const json& message, bool save);
std::expected<MessageOptions, std::string> read_message_options(const json& message);

// An image the user chose in the open dialog, read for the page, which cannot read a path itself:
// {name, size, type, base64}. `type` is "image/png" or "image/jpeg" by the file name's extension,
// as a web view's file input names it, and "" otherwise; `base64` holds the bytes only when the
// type is one of those and the file is at most `max_bytes` long, so a file the page must refuse is
// never read whole. A file that cannot be opened or is not a regular file answers its file code.
inline constexpr std::size_t kChosenImageMaxBytes = 300'000;
Reply read_chosen_image(const std::string& path, std::size_t max_bytes = kChosenImageMaxBytes);

// End-to-end tests drive the page through WebDriver, which cannot reach the native dialogs. Under
// --automation only, a test may preset the answer of the next open, save or message dialog: the
// next dialog of that kind then answers it at once, without opening, and the preset is used up.
// Without a preset, and always without --automation, the real dialogs run.
enum class DialogKind { Open, Save, Message };
struct DialogPreset {
  DialogKind kind = DialogKind::Open;
  json answer;  // open and save: a path text, or null for a cancelled dialog; message: a boolean
};
std::expected<DialogPreset, std::string> read_dialog_preset(const json& message);

class DialogPresets {
 public:
  void set(DialogPreset preset);
  // The preset answer of the next dialog of this kind, once.
  std::optional<json> take(DialogKind kind);

 private:
  std::optional<json> open_, save_, message_;
  std::optional<json>& slot(DialogKind kind);
};

// A glob that matches `extension` in any ASCII letter case ("csv" → "*.[cC][sS][vV]").
std::string case_insensitive_glob(std::string_view extension);

// Bridge messages deeper than this are refused before they are parsed (the argument value
// itself may nest 64 levels).
inline constexpr std::size_t kMaxMessageDepth = 66;
// Parses the page's message; nullopt for invalid JSON or nesting beyond kMaxMessageDepth.
std::optional<json> parse_message(std::string_view text);

using StateSlot = GuardedState<gateway::AppState>;

// The code a command answers when the state cannot be used: the code of the refused opening when
// the program started without its data, "STORAGE_ERROR" otherwise (nothing stored, or poisoned).
std::string unavailable_state_code(const StateSlot& slot);

// quillance_request: the main view only ("FORBIDDEN"), the state's mutex (unavailable_state_code
// when there is no usable state), then handle_request.
Reply run_request_command(StateSlot& slot, std::string_view view_label, const RequestArgs& a);

// quillance_save_csv: window check, mutex, export_csv with the gateway's dispatch, and the
// error-stream line on `err`.
Reply run_save_csv_command(StateSlot& slot, std::string_view view_label, const CsvArgs& a, std::ostream& err);

// quillance_document's checks before any work: nullopt when the call may go on. The work itself
// is run_document_command (document_command.hpp), off the bridge call.
std::optional<Reply> check_document_command(std::string_view view_label, const DocumentArgs& a);
// The same checks, then the state's refused opening: a document cannot be made without the data.
std::optional<Reply> check_document_command(const StateSlot& slot, std::string_view view_label, const DocumentArgs& a);

}  // namespace quillance::shell
