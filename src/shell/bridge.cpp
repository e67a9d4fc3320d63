// The bridge between the page and the shell: one script-message handler with reply, registered
// only on the main view's own content manager. A view built with another manager (the print
// view) has no bridge at all.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "backup/backup.hpp"
#include "shell/app.hpp"
#include "shell/print_window.hpp"

namespace quillance::shell {

namespace {

struct Binding {
  Shell* shell;
  std::string label;  // the label of the window whose view owns the content manager
};

// A reply kept for later: the dialogs and the document command answer after the handler returned.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    // A reply dropped without an answer still settles the page's promise.
    if (reply_ != nullptr) webkit_script_message_reply_return_error_message(reply_, "STORAGE_ERROR");
    release();
  }

  void send(const Reply& r) {
    if (reply_ == nullptr) return;
    if (r.ok) {
      JSCValue* v = jsc_value_new_from_json(context_, reply_json_text(r.value).c_str());
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(reply_, r.error.c_str());
    }
    release();
  }

 private:
  void release() {
    if (reply_ != nullptr) webkit_script_message_reply_unref(reply_);
    if (context_ != nullptr) g_object_unref(context_);
    reply_ = nullptr;
    context_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void send_now(WebKitScriptMessageReply* reply, JSCContext* context, const Reply& r) {
  if (r.ok) {
    JSCValue* v = jsc_value_new_from_json(context, reply_json_text(r.value).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(reply, r.error.c_str());
  }
}

GtkWindow* main_window(Shell& shell) {
  auto it = shell.windows.find(kMainLabel);
  return it == shell.windows.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- file dialogs

struct FileDialogJob {
  std::unique_ptr<PendingReply> reply;
  GtkFileChooserNative* dialog = nullptr;
  bool read_image = false;  // answer the chosen image's contents rather than its path
};

bool runs_off_the_window(std::string_view operation) {
  return operation == "backup.create" || operation == "backup.restore";
}

struct LateReply {
  std::function<void(const Reply&)> answer;
  Reply reply;
  WebKitWebView* view = nullptr;  // the reference taken when the job started
};

// Requests answered later from a worker and not yet answered; counted on the main thread only.
int jobs_off_the_window = 0;

// The page's window event that names the step a backup or a restore has reached.
constexpr const char* kProgressEvent = "tavmir-backup-progress";

struct ProgressNotice {
  WebKitWebView* view;  // one reference of its own
  std::string phase;
};

// Called on the worker; the web view is used on the main thread only, where the notice is handed.
// Notices and the reply go through the same idle queue, so the page hears them before the reply.
void post_progress(WebKitWebView* view, std::string_view phase) {
  if (view == nullptr || phase.empty()) return;
  // Only the operation's own step names reach the script, and only as plain lower-case words.
  for (char c : phase) {
    if (c < 'a' || c > 'z') return;
  }
  auto notice = std::make_unique<ProgressNotice>(ProgressNotice{WEBKIT_WEB_VIEW(g_object_ref(view)), std::string(phase)});
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<ProgressNotice> n(static_cast<ProgressNotice*>(p));
        const std::string script = std::string("window.dispatchEvent(new CustomEvent('") + kProgressEvent +
                                   "',{detail:'" + n->phase + "'}));";
        webkit_web_view_evaluate_javascript(n->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        g_object_unref(n->view);
        return G_SOURCE_REMOVE;
      },
      notice.release());
}

// Runs `work` on a worker and answers the page later on the main thread, so the window keeps
// drawing meanwhile.
void start_off_the_window(Shell& shell, std::function<Reply()> work, std::function<void(const Reply&)> answer) {
  ++jobs_off_the_window;
  // Held until the reply is delivered, so a notice never finds the view gone.
  WebKitWebView* view = shell.main_view != nullptr ? WEBKIT_WEB_VIEW(g_object_ref(shell.main_view)) : nullptr;
  std::thread([view, work = std::move(work), answer = std::move(answer)]() mutable {
    auto done = std::make_unique<LateReply>(LateReply{std::move(answer), Reply::of_error("STORAGE_ERROR"), view});
    try {
      backup::ScopedProgress progress([view](std::string_view phase) { post_progress(view, phase); });
      done->reply = work();
    } catch (...) {
      // Nothing may end the program from here; the page gets a code.
    }
    // The reply goes back to the page on the main thread, where the web view lives.
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<LateReply> late(static_cast<LateReply*>(p));
          --jobs_off_the_window;
          late->answer(late->reply);
          if (late->view != nullptr) g_object_unref(late->view);
          return G_SOURCE_REMOVE;
        },
        done.release());
  }).detach();
}

gboolean drop_native_dialog(gpointer dialog) {
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogJob> job(static_cast<FileDialogJob*>(data));
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
      answer = std::string(path);
      g_free(path);
    }
  }
  job->reply->send(job->read_image && answer.is_string() ? read_chosen_image(answer.get<std::string>()) : Reply::of_value(answer));
  // Not inside its own signal emission.
  g_idle_add(drop_native_dialog, dialog);
}

void open_file_dialog(Shell& shell, const FileDialogOptions& o, bool save, std::unique_ptr<PendingReply> reply, bool read_image = false) {
  const char* title = !o.title.empty() ? o.title.c_str() : (save ? "Enregistrer" : "Ouvrir");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, main_window(shell),
                                                             save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    // The back end answers "FILE_EXISTS" for a taken name; it never overwrites.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    if (o.default_path && !o.default_path->empty()) {
      const std::string& p = *o.default_path;
      const auto slash = p.rfind('/');
      if (!p.empty() && p.front() == '/' && slash != std::string::npos) {
        gtk_file_chooser_set_current_folder(chooser, slash == 0 ? "/" : p.substr(0, slash).c_str());
        gtk_file_chooser_set_current_name(chooser, p.substr(slash + 1).c_str());
      } else {
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      }
    }
  }
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* job = new FileDialogJob{std::move(reply), dialog, read_image};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The answer a test preset for the next dialog of this kind; never outside automation.
std::optional<json> preset_answer(Shell& shell, DialogKind kind) {
  if (!shell.options.automation) return std::nullopt;
  return shell.dialog_presets.take(kind);
}

// ---------------------------------------------------------------- message dialog

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingReply> reply(static_cast<PendingReply*>(data));
  reply->send(Reply::of_value(response == GTK_RESPONSE_OK));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void open_message_dialog(Shell& shell, const MessageOptions& o, std::unique_ptr<PendingReply> reply) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (o.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (o.kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(main_window(shell), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", o.message.c_str());
  if (!o.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
  // A yes/no question is a message with two buttons.
  if (o.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), o.cancel_label ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), reply.release());
  gtk_widget_show_all(dialog);
}

// ---------------------------------------------------------------- the handler

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  Shell& shell = *binding->shell;
  JSCContext* context = jsc_value_get_context(value);

  std::optional<json> message;
  if (char* text = jsc_value_to_json(value, 0); text != nullptr) {
    message = parse_message(text);
    g_free(text);
  }
  const json msg = message ? std::move(*message) : json(nullptr);

  try {
    auto command = match_command(msg);
    // The test seam of the dialogs does not exist outside automation.
    if (command == Command::AutomationDialogAnswer && !shell.options.automation) command.reset();
    if (!command) {
      send_now(reply, context, Reply::of_error(unknown_command_message(msg)));
      return TRUE;
    }
    switch (*command) {
      case Command::Request: {
        auto a = read_request_args(msg);
        if (a && (runs_off_the_window(a->operation) || jobs_off_the_window > 0)) {
          // A backup or a restore copies the whole database: answered later, off this call, so
          // the window keeps drawing meanwhile. The request keeps every check and answer it has.
          // While one runs it holds the state, so any other request (the page's periodic
          // information call, a click elsewhere) waits for it on a worker too, never here.
          auto pending = std::make_shared<PendingReply>(reply, context);
          StateSlot* slot = &shell.state;
          start_off_the_window(
              shell, [slot, label = binding->label, args = std::move(*a)] { return run_request_command(*slot, label, args); },
              [pending](const Reply& r) { pending->send(r); });
          return TRUE;
        }
        send_now(reply, context, a ? run_request_command(shell.state, binding->label, *a) : Reply::of_error(a.error()));
        return TRUE;
      }
      case Command::SaveCsv: {
        auto a = read_csv_args(msg);
        if (a && jobs_off_the_window > 0) {
          // A backup or a restore holds the state: the save waits for it on a worker, not here.
          auto pending = std::make_shared<PendingReply>(reply, context);
          StateSlot* slot = &shell.state;
          start_off_the_window(
              shell,
              [slot, label = binding->label, args = std::move(*a)] { return run_save_csv_command(*slot, label, args, std::cerr); },
              [pending](const Reply& r) { pending->send(r); });
          return TRUE;
        }
        send_now(reply, context, a ? run_save_csv_command(shell.state, binding->label, *a, std::cerr) : Reply::of_error(a.error()));
        return TRUE;
      }
      case Command::Document: {
        auto a = read_document_args(msg);
        if (!a) {
          send_now(reply, context, Reply::of_error(a.error()));
          return TRUE;
        }
        if (auto refused = check_document_command(shell.state, binding->label, *a)) {
          send_now(reply, context, *refused);
          return TRUE;
        }
        // Answered later, off this call, so the window stays responsive while a document prints.
        auto pending = std::make_shared<PendingReply>(reply, context);
        start_document_command(shell, std::move(*a), [pending](const Reply& r) { pending->send(r); });
        return TRUE;
      }
      case Command::DialogOpen:
      case Command::DialogSave: {
        if (binding->label != kMainLabel) {
          send_now(reply, context, Reply::of_error("FORBIDDEN"));
          return TRUE;
        }
        const bool save = *command == Command::DialogSave;
        auto o = read_file_dialog_options(msg, save);
        if (!o) {
          send_now(reply, context, Reply::of_error(o.error()));
          return TRUE;
        }
        if (auto preset = preset_answer(shell, save ? DialogKind::Save : DialogKind::Open)) {
          send_now(reply, context, Reply::of_value(std::move(*preset)));
          return TRUE;
        }
        open_file_dialog(shell, *o, save, std::make_unique<PendingReply>(reply, context));
        return TRUE;
      }
      case Command::DialogOpenImage: {
        // The open dialog, then the chosen file read here: the page never names a path to read.
        if (binding->label != kMainLabel) {
          send_now(reply, context, Reply::of_error("FORBIDDEN"));
          return TRUE;
        }
        auto o = read_file_dialog_options(msg, false);
        if (!o) {
          send_now(reply, context, Reply::of_error(o.error()));
          return TRUE;
        }
        if (auto preset = preset_answer(shell, DialogKind::Open)) {
          send_now(reply, context, preset->is_string() ? read_chosen_image(preset->get<std::string>()) : Reply::of_value(nullptr));
          return TRUE;
        }
        open_file_dialog(shell, *o, false, std::make_unique<PendingReply>(reply, context), true);
        return TRUE;
      }
      case Command::DialogMessage: {
        if (binding->label != kMainLabel) {
          send_now(reply, context, Reply::of_error("FORBIDDEN"));
          return TRUE;
        }
        auto o = read_message_options(msg);
        if (!o) {
          send_now(reply, context, Reply::of_error(o.error()));
          return TRUE;
        }
        if (auto preset = preset_answer(shell, DialogKind::Message)) {
          send_now(reply, context, Reply::of_value(std::move(*preset)));
          return TRUE;
        }
        open_message_dialog(shell, *o, std::make_unique<PendingReply>(reply, context));
        return TRUE;
      }
      case Command::AutomationDialogAnswer: {
        if (binding->label != kMainLabel) {
          send_now(reply, context, Reply::of_error("FORBIDDEN"));
          return TRUE;
        }
        auto p = read_dialog_preset(msg);
        if (!p) {
          send_now(reply, context, Reply::of_error(p.error()));
          return TRUE;
        }
        shell.dialog_presets.set(std::move(*p));
        send_now(reply, context, Reply::of_value(true));
        return TRUE;
      }
    }
  } catch (...) {
    // Nothing may unwind into WebKit; the command layer answers an internal failure as a code.
  }
  send_now(reply, context, Reply::of_error("STORAGE_ERROR"));
  return TRUE;
}

}  // namespace

void install_bridge(Shell& shell, WebKitUserContentManager* manager, const std::string& label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);
  auto* binding = new Binding{&shell, label};  // lives as long as the view, i.e. the process
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), binding);
}

}  // namespace quillance::shell
