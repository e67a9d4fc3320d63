/*
 * Turns page messages into typed arguments and runs the commands that can be answered without a
 * window. The bridge parses the text with parse_message, picks a command with match_command and
 * hands the same JSON to that command's reader, whose error text goes back to the page unchanged.
 * Request and CSV commands reach the application state through StateSlot::with, and a refused slot
 * supplies the error code instead. Dialog options and presets are only read or stored here; the
 * bridge opens the dialogs.
 */
#include "shell/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/args.hpp"
#include "core/base64.hpp"
#include "gateway/routing.hpp"
#include "output/csv_export.hpp"
#include "platform/unique_fd.hpp"
#include "platform/verified_open.hpp"

namespace quillance::shell {

namespace {

// Builds the one error format the readers share, for example "invalid args `path` for command
// `quillance_save_csv`: expected a string".
std::string bad_key(std::string_view command, std::string_view key, std::string_view why) {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += why;
  return m;
}

// Reads a command's keys in the order the command names them; the first key that is missing or
// of the wrong type is the answer, and the keys after it are not looked at.
class KeyReader {
 public:
  // Keeps a reference to the message and a view of the command name, so both must outlive the
  // reader. The functions below build it on the stack around their own parameter and a literal.
  KeyReader(const json& msg, std::string_view command) : msg_(msg), command_(command) {}

  // `token`: absent or null means none; otherwise it must be a text.
  KeyReader& token(std::optional<std::string>& out) {
    // The first error sticks: later calls in the chain return at once, leaving their output at its
    // default value.
    if (error_) return *this;
    auto it = msg_.find("token");
    if (it == msg_.end() || it->is_null()) return *this;
    if (!it->is_string()) return refuse("token", "expected a string or null");
    out = it->get<std::string>();
    return *this;
  }
  KeyReader& text(const char* key, std::string& out) {
    if (error_) return *this;
    auto it = msg_.find(key);
    if (it == msg_.end()) return refuse(key, "command is missing a required key");
    if (!it->is_string()) return refuse(key, "expected a string");
    out = it->get<std::string>();
    return *this;
  }
  // Takes a value of whatever type, so an explicit null passes while an absent key is refused.
  // Checking the shape is left to whoever uses the value.
  KeyReader& any(const char* key, json& out) {
    if (error_) return *this;
    auto it = msg_.find(key);
    if (it == msg_.end()) return refuse(key, "command is missing a required key");
    out = *it;
    return *this;
  }
  // Moves the stored error out, so call it once, at the end of the chain. The value is built from
  // the caller's struct only after the earlier calls have filled it.
  template <class T>
  std::expected<T, std::string> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }
  // For readers that still have options to check after the plain keys, and so have no complete
  // value yet.
  std::expected<void, std::string> finish() {
    if (error_) return std::unexpected(std::move(*error_));
    return {};
  }

 private:
  KeyReader& refuse(std::string_view key, std::string_view why) {
    error_ = bad_key(command_, key, why);
    return *this;
  }
  const json& msg_;
  std::string_view command_;
  std::optional<std::string> error_;
};

}  // namespace

// Gives compact JSON on one line. Bytes that are not valid UTF-8, possible in a file name on disk,
// become the replacement character; the default handler would throw here instead.
std::string reply_json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Names are compared exactly, including case. The bridge passes a JSON null when the text did not
// parse, and that leaves at the first check like other messages that are not objects.
std::optional<Command> match_command(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("command");
  if (it == message.end() || !it->is_string()) return std::nullopt;
  const auto& name = it->get_ref<const std::string&>();
  if (name == "quillance_request") return Command::Request;
  if (name == "quillance_save_csv") return Command::SaveCsv;
  if (name == "quillance_document") return Command::Document;
  if (name == "dialog_open") return Command::DialogOpen;
  if (name == "dialog_open_image") return Command::DialogOpenImage;
  if (name == "dialog_save") return Command::DialogSave;
  if (name == "dialog_message") return Command::DialogMessage;
  if (name == "automation_dialog_answer") return Command::AutomationDialogAnswer;
  return std::nullopt;
}

std::string unknown_command_message(const json& message) {
  std::string name = "<none>";
  if (message.is_object()) {
    auto it = message.find("command");
    if (it != message.end() && it->is_string()) name = it->get<std::string>();
  }
  // The name is the page's own text; it goes back to the page only, so it is shown as JSON.
  return "command " + json(name).dump() + " not found";
}

// With both "operation" and "args" missing, the error names "operation", because the chain's order
// decides which fault is told.
std::expected<RequestArgs, std::string> read_request_args(const json& message) {
  RequestArgs a;
  KeyReader r(message, "quillance_request");
  r.token(a.token).text("operation", a.operation).any("args", a.args);
  return r.finish(std::move(a));
}

std::expected<CsvArgs, std::string> read_csv_args(const json& message) {
  CsvArgs a;
  KeyReader r(message, "quillance_save_csv");
  r.token(a.token).text("operation", a.operation).any("args", a.args).text("path", a.path);
  return r.finish(std::move(a));
}

// The action is only checked to be text here; check_document_command decides which actions are
// accepted.
std::expected<DocumentArgs, std::string> read_document_args(const json& message) {
  DocumentArgs a;
  KeyReader r(message, "quillance_document");
  r.token(a.token).any("args", a.args).text("action", a.action);
  return r.finish(std::move(a));
}

// The fallback covers a slot that ran nothing yet holds no refusal.
std::string unavailable_state_code(const StateSlot& slot) { return slot.refusal().value_or("STORAGE_ERROR"); }

// The bridge may call this on a worker thread while a backup or restore is under way, so it must
// not touch GTK or the web view.
Reply run_request_command(StateSlot& slot, std::string_view view_label, const RequestArgs& a) {
  if (view_label != kMainLabel) return Reply::of_error("FORBIDDEN");
  auto r = slot.with([&](gateway::AppState& state) { return gateway::handle_request(state, a.token, a.operation, a.args); });
  // Two levels of failure: an empty r means the operation gave no result from the slot, while a
  // filled one may itself carry the operation's own error, which of_result passes on.
  if (!r) return Reply::of_error(unavailable_state_code(slot));
  return Reply::of_result(*r);
}

// The work is wrapped in run_locked and handed over uncalled, along with the view label, so
// quillance_save_csv decides whether and when the state is used. Like the request command, it can
// run on a worker.
Reply run_save_csv_command(StateSlot& slot, std::string_view view_label, const CsvArgs& a, std::ostream& err) {
  auto run_locked = [&]() -> std::optional<core::Result<json>> {
    // A refused start-up has no state to export from; the export answers why.
    if (auto refused = slot.refusal()) return core::Result<json>(core::fail(*refused));
    return slot.with([&](gateway::AppState& state) {
      // The export receives the dispatcher as a callback and runs inside this one call to with, so
      // the data is fetched through the same state reference, without entering the slot again.
      return output::export_csv(state, a.token, a.operation, a.args, a.path,
                                [](gateway::AppState& s, const std::optional<std::string>& token, const std::string& operation,
                                   const json& args) { return gateway::dispatch_operation(s, token, operation, args); });
    });
  };
  return Reply::of_result(output::quillance_save_csv(view_label, a.operation, run_locked, err));
}

// An empty result means the command may go on. The label is tested first, and an unknown action
// gets the same FORBIDDEN code as a wrong view.
std::optional<Reply> check_document_command(std::string_view view_label, const DocumentArgs& a) {
  if (view_label != kMainLabel) return Reply::of_error("FORBIDDEN");
  if (a.action != "print" && a.action != "pdf") return Reply::of_error("FORBIDDEN");
  return std::nullopt;
}

// The bridge calls this before it starts the document work. A wrong view or action is answered
// before the slot is consulted, so FORBIDDEN wins over a start-up refusal.
std::optional<Reply> check_document_command(const StateSlot& slot, std::string_view view_label, const DocumentArgs& a) {
  if (auto refused = check_document_command(view_label, a)) return refused;
  if (auto code = slot.refusal()) return Reply::of_error(*code);
  return std::nullopt;
}

}  // namespace quillance::shell

namespace quillance::shell {

namespace {

// Absent or null options become an empty object, so the lookups that follow all miss and the
// defaults apply without a special case.
std::expected<json, std::string> options_object(const json& message, std::string_view cmd) {
  auto it = message.find("options");
  if (it == message.end() || it->is_null()) return json::object();
  if (!it->is_object()) return std::unexpected(bad_key(cmd, "options", "expected an object"));
  return *it;
}

// Has three outcomes: an error for a wrong type, an empty optional for absent or null, and the
// text otherwise. An empty string counts as present, so value_or does not replace it.
std::expected<std::optional<std::string>, std::string> optional_text(const json& obj, std::string_view cmd, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(bad_key(cmd, key, "expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// The bridge also uses this for dialog_open_image with save false, so those errors name
// dialog_open. The first faulty option ends the reading and no partial options are returned.
std::expected<FileDialogOptions, std::string> read_file_dialog_options(const json& message, bool save) {
  const std::string_view cmd = save ? "dialog_save" : "dialog_open";
  auto opts = options_object(message, cmd);
  if (!opts) return core::pass(opts);
  FileDialogOptions o;
  auto title = optional_text(*opts, cmd, "title");
  if (!title) return core::pass(title);
  o.title = title->value_or("");
  if (save) {
    auto dp = optional_text(*opts, cmd, "defaultPath");
    if (!dp) return core::pass(dp);
    o.default_path = *dp;
  } else if (auto m = opts->find("multiple"); m != opts->end() && !m->is_null()) {
    // The interface opens one file at a time.
    if (!m->is_boolean() || m->get<bool>()) return std::unexpected(bad_key(cmd, "multiple", "only a single file can be chosen"));
  }
  if (auto f = opts->find("filters"); f != opts->end() && !f->is_null()) {
    if (!f->is_array()) return std::unexpected(bad_key(cmd, "filters", "expected an array"));
    for (const auto& entry : *f) {
      if (!entry.is_object()) return std::unexpected(bad_key(cmd, "filters", "expected objects"));
      FileFilter ff;
      auto n = entry.find("name");
      auto e = entry.find("extensions");
      // Both keys are required in each entry, and null is refused here, unlike for the title. An
      // empty extensions list is accepted.
      if (n == entry.end() || !n->is_string() || e == entry.end() || !e->is_array())
        return std::unexpected(bad_key(cmd, "filters", "expected {name, extensions}"));
      ff.name = n->get<std::string>();
      for (const auto& x : *e) {
        if (!x.is_string()) return std::unexpected(bad_key(cmd, "filters", "extensions must be strings"));
        // Extensions are expected without their dot, as case_insensitive_glob puts "*." in front:
        // "png", not ".png".
        ff.extensions.push_back(x.get<std::string>());
      }
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

std::expected<MessageOptions, std::string> read_message_options(const json& message) {
  constexpr std::string_view cmd = "dialog_message";
  MessageOptions o;
  KeyReader r(message, cmd);
  // The message text is required and checked before the options, so its error comes first when
  // both are wrong.
  if (auto text = r.text("message", o.message).finish(); !text) return core::pass(text);
  auto opts = options_object(message, cmd);
  if (!opts) return core::pass(opts);
  auto title = optional_text(*opts, cmd, "title");
  if (!title) return core::pass(title);
  o.title = title->value_or("");
  auto kind = optional_text(*opts, cmd, "kind");
  if (!kind) return core::pass(kind);
  o.kind = kind->value_or("info");
  if (o.kind != "info" && o.kind != "warning" && o.kind != "error")
    return std::unexpected(bad_key(cmd, "kind", "expected \"info\", \"warning\" or \"error\""));
  auto ok = optional_text(*opts, cmd, "okLabel");
  if (!ok) return core::pass(ok);
  o.ok_label = ok->value_or("OK");
  auto cancel = optional_text(*opts, cmd, "cancelLabel");
  if (!cancel) return core::pass(cancel);
  // Stays empty when no label was given, and that choice matters: the bridge adds a second button,
  // and makes it the default, only when this holds a value.
  o.cancel_label = *cancel;
  return o;
}

// A preset must have the form the real dialog would answer with: a path or null for open and save,
// a boolean for message. Null stands for a cancelled file dialog.
std::expected<DialogPreset, std::string> read_dialog_preset(const json& message) {
  constexpr std::string_view cmd = "automation_dialog_answer";
  DialogPreset p;
  std::string dialog;
  KeyReader r(message, cmd);
  if (auto read = r.text("dialog", dialog).any("answer", p.answer).finish(); !read) return core::pass(read);
  if (dialog == "open" || dialog == "save") {
    p.kind = dialog == "open" ? DialogKind::Open : DialogKind::Save;
    // The type test must come first, since get_ref throws when the value is not a string. An empty
    // string is not accepted as a path.
    const bool path = p.answer.is_string() && !p.answer.get_ref<const std::string&>().empty();
    if (!path && !p.answer.is_null()) return std::unexpected(bad_key(cmd, "answer", "expected a path or null"));
    return p;
  }
  if (dialog == "message") {
    p.kind = DialogKind::Message;
    if (!p.answer.is_boolean()) return std::unexpected(bad_key(cmd, "answer", "expected a boolean"));
    return p;
  }
  return std::unexpected(bad_key(cmd, "dialog", "expected \"open\", \"save\" or \"message\""));
}

// Returns a reference so that set and take share one mapping from kind to field. Message leaves
// the switch and uses the final return, which also gives the function a result on every path.
std::optional<json>& DialogPresets::slot(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open:
      return open_;
    case DialogKind::Save:
      return save_;
    case DialogKind::Message:
      break;
  }
  return message_;
}

// Holds one answer for each kind; a second preset replaces an earlier one that was not taken.
void DialogPresets::set(DialogPreset preset) { slot(preset.kind) = std::move(preset.answer); }

// The swap empties the slot, so a preset serves one dialog and the next finds none. A preset JSON
// null is still a filled optional, distinct from having no preset.
std::optional<json> DialogPresets::take(DialogKind kind) {
  std::optional<json> answer;
  answer.swap(slot(kind));
  return answer;
}

// Spells each ASCII letter in both cases, since the pattern match is case-sensitive: "Png" gives
// "*.[pP][nN][gG]" and "7z" gives "*.7[zZ]". Other bytes, including those of accented letters,
// pass through as they are.
std::string case_insensitive_glob(std::string_view extension) {
  std::string g = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      const char u = static_cast<char>(l - 'a' + 'A');
      g += '[';
      g += l;
      g += u;
      g += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Glob characters stand for themselves only inside a bracket.
      g += '[';
      // An extension of "*" thus becomes "*.[*]", which matches a literal star rather than every
      // name.
      g += c;
      g += ']';
    } else {
      g += c;
    }
  }
  return g;
}

// The depth limit bounds how deeply a page message may nest. The reason for a failure is dropped,
// and the bridge then answers as for a message without a command.
std::optional<json> parse_message(std::string_view text) {
  auto parsed = core::parse_json_limited(text, kMaxMessageDepth);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// Changes only A to Z, so the result does not depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Judges by the text after the last dot alone, not by the contents: "scan.old.PNG" gives
// "image/png". An empty result means the type is not supported.
std::string image_type_by_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  const std::string ext = lower_ascii(name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return "image/jpeg";
  return "";
}

}  // namespace

// An unsupported type or an oversized file is still an ok reply, with name and size but empty
// base64, so the page can explain it. Error codes are kept for failures to open, inspect or read.
Reply read_chosen_image(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, which would freeze the
  // window as the bridge calls this on the main thread. The type check below then turns such a
  // pipe away.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Reply::of_error(platform::map_io_error(errno, false));
  struct stat st {};
  // Inspecting the open descriptor, not the path, ties the check to the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Reply::of_error(platform::map_io_error(errno, false));
  // A folder, a pipe or a device is not a file to take an image from.
  if (!S_ISREG(st.st_mode)) return Reply::of_error("FILE_READ_ERROR");
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string type = image_type_by_name(name);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string bytes;
  if (!type.empty() && size <= max_bytes) {
    // Read to the end, one byte past the limit at most: a file that grew meanwhile is taken at
    // the size it now has, and refused by the page when that is above the limit.
    bytes.resize(max_bytes + 1);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on until the end of the file or a
    // full buffer. A call interrupted by a signal is repeated.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Reply::of_error(platform::map_io_error(errno, false));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  json answer = json::object();
  answer["name"] = name;
  // When nothing was read the size from fstat is reported, otherwise the count read. With a limit
  // of 10, a file that grew from 8 to 15 bytes stops at 11, so the page sees a size above the
  // limit.
  answer["size"] = bytes.empty() ? size : bytes.size();
  answer["type"] = type;
  // In that case the 11 bytes are withheld, so cut-off contents are not passed on as a whole
  // image.
  answer["base64"] = bytes.size() <= max_bytes ? core::base64(bytes) : std::string();
  return Reply::of_value(std::move(answer));
}

}  // namespace quillance::shell
