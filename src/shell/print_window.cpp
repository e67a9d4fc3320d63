#include "shell/print_window.hpp"

#include <gtk/gtk.h>
#include <poppler.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "output/output.hpp"
#include "shell/app.hpp"
#include "shell/pdf_stamp.hpp"
#include "state/sessions.hpp"

namespace quillance::shell {

namespace {

constexpr const char* kPrintWindowTitle = "Tavmir Quillance Vexa \xE2\x80\x94 Document";
constexpr int kPrintWindowWidth = 1000;
constexpr int kPrintWindowHeight = 800;

// Runs `fn` on the GTK main thread and waits for it; on the main thread itself, at once. Not
// g_main_context_invoke: from another thread it runs the function right there whenever the main
// loop happens not to hold its context, and GTK must only ever be called from the main thread.
void run_on_main(std::thread::id main_thread, std::function<void()> fn) {
  if (std::this_thread::get_id() == main_thread) {
    fn();
    return;
  }
  struct Call {
    std::function<void()> fn;
    std::promise<void> done;
  };
  Call call{std::move(fn), {}};
  std::future<void> done = call.done.get_future();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        c->fn();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  done.wait();
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

class WebKitEngine;

struct JobState {
  PrintJob job;
  bool probe_done = false;
  bool print_failed = false;
  output::PageMargins margins;  // the margins the page is printed with
  WebKitPrintOperation* operation = nullptr;

  std::string raw_path() const { return job.folder + "/webkit.pdf"; }
  void deliver(PrintOutcome outcome) {
    if (job.slot) job.slot->deliver(std::move(outcome));
  }
  ~JobState() {
    if (operation != nullptr) g_object_unref(operation);
  }
};

// One print window. Owned by the engine's table while it is open; callbacks still pending when
// it closes hold a share and find it closed.
struct PrintWindow : std::enable_shared_from_this<PrintWindow> {
  WebKitEngine* engine = nullptr;
  PrintWindowId id = 0;
  std::string label;
  std::string page_data_url;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::unique_ptr<JobState> job;
  bool closed = false;
  // Held while the finishing thread writes into the job folder; closing takes it, so no file is
  // written after the window closed.
  std::mutex files;
  bool files_closed = false;
  // The print dialog's operation and the document it prints.
  GtkPrintOperation* dialog = nullptr;
  PopplerDocument* document = nullptr;
  bool landscape = false;

  ~PrintWindow() {
    g_object_unref(cancellable);
    if (dialog != nullptr) {
      // The print system may keep the operation a while longer; it must not call back here.
      g_signal_handlers_disconnect_by_data(dialog, this);
      g_object_unref(dialog);
    }
    if (document != nullptr) g_object_unref(document);
  }
};
using WindowPtr = std::shared_ptr<PrintWindow>;

class WebKitEngine : public PrintEngine {
 public:
  // Made on the main thread, which is the one every call runs on.
  explicit WebKitEngine(WebKitWebContext* context) : context_(context), main_thread_(std::this_thread::get_id()) {}

  core::Result<PrintWindowId> open_print_window(const std::string& label, const std::string& page_data_url) override {
    core::Result<PrintWindowId> result = core::fail("PRINT_UNAVAILABLE");
    run_on_main(main_thread_, [&] { result = open_on_main(label, page_data_url); });
    return result;
  }
  bool run_print_job(PrintWindowId id, PrintJob job) override {
    bool accepted = false;
    run_on_main(main_thread_, [&] { accepted = start_print_job(id, std::move(job)); });
    return accepted;
  }
  void close_print_window(PrintWindowId id) override {
    run_on_main(main_thread_, [&] { close_on_main(id); });
  }

  void forget(PrintWindowId id) { windows_.erase(id); }

 private:
  core::Result<PrintWindowId> open_on_main(const std::string& label, const std::string& page_data_url);
  bool start_print_job(PrintWindowId id, PrintJob job);
  void close_on_main(PrintWindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    WindowPtr keep = it->second;  // the destroy handler takes it out of the table
    if (keep->window != nullptr) gtk_widget_destroy(keep->window);
  }

  WebKitWebContext* context_;
  std::thread::id main_thread_;
  WebKitWebView* host_ = nullptr;
  std::map<PrintWindowId, WindowPtr> windows_;
  PrintWindowId next_ = 1;
};

// ---------------------------------------------------------------- window

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<PrintWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && output::allow_print_navigation(uri, w->page_data_url)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<PrintWindow*>(data);
  w->closed = true;
  g_cancellable_cancel(w->cancellable);
  {
    std::lock_guard lock(w->files);
    w->files_closed = true;
  }
  // The view goes with the window, possibly after this window's last share: nothing of it may
  // call back here any more.
  if (w->view != nullptr) g_signal_handlers_disconnect_by_data(w->view, w);
  w->window = nullptr;
  w->view = nullptr;
  // Dropping the job lets go of its share of the outcome slot and of the web view's print.
  w->job.reset();
  w->engine->forget(w->id);  // may free `w`: nothing after this
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

core::Result<PrintWindowId> WebKitEngine::open_on_main(const std::string& label, const std::string& page_data_url) {
  auto w = std::make_shared<PrintWindow>();
  w->engine = this;
  w->id = next_++;
  w->label = label;
  w->page_data_url = page_data_url;

  // Its own content manager, with no handler: the page reaches nothing of the program.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Print windows are related to one hidden host view and so share its web process: starting a
  // web process costs more than printing a page, and only the first job pays it. The host has a
  // content manager of its own too and never shows anything; the main view stays apart.
  if (host_ == nullptr) {
    WebKitUserContentManager* host_manager = webkit_user_content_manager_new();
    host_ = WEBKIT_WEB_VIEW(
        g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", host_manager, nullptr)));
    g_object_unref(host_manager);
    webkit_web_view_load_html(host_, "<!doctype html><title></title>", "about:blank");
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host_, "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  if (view == nullptr) return core::fail("PRINT_UNAVAILABLE");
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_print_backgrounds(s, TRUE);
  gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), kPrintWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kPrintWindowWidth, kPrintWindowHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));  // the window itself stays hidden
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), w.get());
  w->window = window;
  w->view = view;
  windows_[w->id] = w;
  return w->id;
}

// ---------------------------------------------------------------- job

void deliver(PrintWindow& w, PrintOutcome outcome) {
  if (w.job) w.job->deliver(std::move(outcome));
}

bool WebKitEngine::start_print_job(PrintWindowId id, PrintJob job) {
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second->closed) return false;
  PrintWindow& w = *it->second;
  // A page whose own page rule is landscape (a wide report) prints on turned paper too.
  job.landscape = job.landscape || job.layout.landscape;
  w.landscape = job.landscape;
  w.job = std::make_unique<JobState>();
  w.job->job = std::move(job);
  // The document's address is about:blank, which the filter admits; anything the page asks to
  // open afterwards is refused.
  webkit_web_view_load_html(w.view, w.job->job.marked_page.c_str(), "about:blank");
  return true;
}

void start_pdf_print(const WindowPtr& w);
void paginate_tables(const WindowPtr& w);

void on_probe_result(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WindowPtr> holder(static_cast<WindowPtr*>(data));
  const WindowPtr& w = *holder;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text = "null";
  const bool answered = value != nullptr;
  if (value != nullptr) {
    if (char* json_text = jsc_value_to_json(value, 0); json_text != nullptr) {
      text = json_text;
      g_free(json_text);
    }
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  if (w->closed || !w->job || w->job->probe_done) return;
  if (text == output::kProbeUnsupported) {
    w->job->probe_done = true;
    deliver(*w, core::fail("PRINT_UNAVAILABLE"));
    return;
  }
  if (!answered || text != output::kProbeReady) return;  // another document: the next load probes again
  w->job->probe_done = true;
  paginate_tables(w);
}


void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<PrintWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->closed || !w->job || w->job->probe_done) return;
  const std::string script = output::print_readiness_script(w->label);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, w->cancellable,
                                      on_probe_result, new WindowPtr(w->shared_from_this()));
}

// A4 in the asked orientation, with the page rule's margins when the page has one; the margins
// in force are written to `effective`, for the counter that goes in the bottom one.
GtkPageSetup* make_page_setup(bool landscape, const std::optional<output::PageMargins>& margins, output::PageMargins& effective) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size_and_default_margins(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  if (margins) {
    gtk_page_setup_set_top_margin(setup, margins->top_mm, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, margins->right_mm, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, margins->bottom_mm, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, margins->left_mm, GTK_UNIT_MM);
  }
  effective = {gtk_page_setup_get_top_margin(setup, GTK_UNIT_MM), gtk_page_setup_get_right_margin(setup, GTK_UNIT_MM),
               gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_MM), gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM)};
  return setup;
}

// The page's long tables are cut into pieces that each begin a page, with their heading row
// (print_pagination_script); the page prints once that is done, also when the script failed,
// which leaves the page as it was.
void on_pagination_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WindowPtr> holder(static_cast<WindowPtr*>(data));
  const WindowPtr& w = *holder;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (w->closed || !w->job) return;
  start_pdf_print(w);
}

// The page's watermark is drawn on every printed page afterwards (pdf_stamp.hpp): the web view's
// own, which it would print on one page only, is taken out of the print window's page. The
// class name holds only letters, digits, "-" and "_" (read_page_layout).
void hide_watermark(const WindowPtr& w) {
  const auto& watermark = w->job->job.layout.watermark;
  if (!watermark) return;
  const std::string script = "for(const e of document.getElementsByClassName('" + watermark->class_name +
                             "'))e.style.setProperty('display','none','important');true";
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      w->cancellable, nullptr, nullptr);
}

void paginate_tables(const WindowPtr& w) {
  // Runs before the pagination script: the page's scripts run in the order they were sent.
  hide_watermark(w);
  JobState& job = *w->job;
  output::PageMargins margins;
  GtkPageSetup* setup = make_page_setup(job.job.landscape, job.job.layout.margins, margins);
  const output::PrintArea area = output::print_area(gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM),
                                                    gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM), margins);
  g_object_unref(setup);
  const std::string script = output::print_pagination_script(area);
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, w->cancellable,
                                      on_pagination_done, new WindowPtr(w));
}

void on_webkit_print_failed(WebKitPrintOperation*, GError*, gpointer data) {
  const WindowPtr& w = *static_cast<WindowPtr*>(data);
  if (w->job) w->job->print_failed = true;
}

void drop_window_share(gpointer data, GClosure*) { delete static_cast<WindowPtr*>(data); }

struct Finished {
  WindowPtr window;
  core::Result<std::string> pdf;
};

void open_print_dialog(const WindowPtr& w);

// Back on the main thread with the finished PDF.
gboolean on_pdf_finished(gpointer data) {
  std::unique_ptr<Finished> done(static_cast<Finished*>(data));
  PrintWindow& w = *done->window;
  if (w.closed || !w.job) return G_SOURCE_REMOVE;
  if (!done->pdf) {
    deliver(w, core::fail("PDF_ERROR"));
    return G_SOURCE_REMOVE;
  }
  if (!w.job->job.printing) {
    // Written by the finishing thread already.
    deliver(w, {});
    return G_SOURCE_REMOVE;
  }
  GBytes* bytes = g_bytes_new(done->pdf->data(), done->pdf->size());
  GError* error = nullptr;
  w.document = poppler_document_new_from_bytes(bytes, nullptr, &error);
  g_bytes_unref(bytes);
  if (error != nullptr) g_error_free(error);
  if (w.document == nullptr || poppler_document_get_n_pages(w.document) < 1) {
    deliver(w, core::fail("PRINT_UNAVAILABLE"));
    return G_SOURCE_REMOVE;
  }
  open_print_dialog(done->window);
  return G_SOURCE_REMOVE;
}

// Off the main thread: reads the web view's PDF, stamps and subsets it, and for a PDF job writes
// the result where the command takes it from, unless the window was closed meanwhile.
void finish_in_background(WindowPtr w, std::string raw_path, output::PageLayout layout, output::PageMargins margins,
                          bool printing, std::string pdf_path, FinishOptions options) {
  std::thread([w = std::move(w), raw_path = std::move(raw_path), layout = std::move(layout), margins, printing,
               pdf_path = std::move(pdf_path), options]() mutable {
    auto done = std::make_unique<Finished>(Finished{std::move(w), core::fail("PDF_ERROR")});
    if (auto raw = read_whole_file(raw_path); raw && raw->starts_with("%PDF-"))
      done->pdf = finish_printed_pdf(*raw, layout.counter, layout.watermark, margins, options);
    if (done->pdf && !printing) {
      std::lock_guard lock(done->window->files);
      if (done->window->files_closed || !output::write_new_file(pdf_path, *done->pdf)) done->pdf = core::fail("PDF_ERROR");
    }
    // The window's share goes back to the main thread, where its last share may be dropped.
    g_idle_add(on_pdf_finished, done.release());
  }).detach();
}

void on_webkit_print_finished(WebKitPrintOperation*, gpointer data) {
  const WindowPtr& w = *static_cast<WindowPtr*>(data);
  if (w->closed || !w->job) return;
  JobState& job = *w->job;
  if (job.print_failed) {
    deliver(*w, core::fail("PDF_ERROR"));
    return;
  }
  finish_in_background(w, job.raw_path(), job.job.layout, job.margins, job.job.printing, job.job.pdf_path,
                       FinishOptions{.subset_fonts = job.job.subset_fonts});
}

void start_pdf_print(const WindowPtr& w) {
  JobState& job = *w->job;
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gchar* uri = g_filename_to_uri(job.raw_path().c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_object_unref(settings);
    deliver(*w, core::fail("PRINT_UNAVAILABLE"));
    return;
  }
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set_orientation(settings, job.job.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  GtkPageSetup* setup = make_page_setup(job.job.landscape, job.job.layout.margins, job.margins);

  job.operation = webkit_print_operation_new(w->view);
  webkit_print_operation_set_print_settings(job.operation, settings);
  webkit_print_operation_set_page_setup(job.operation, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  // "failed" comes before "finished"; the outcome is decided in "finished".
  g_signal_connect_data(job.operation, "failed", G_CALLBACK(on_webkit_print_failed), new WindowPtr(w), drop_window_share,
                        GConnectFlags(0));
  g_signal_connect_data(job.operation, "finished", G_CALLBACK(on_webkit_print_finished), new WindowPtr(w), drop_window_share,
                        GConnectFlags(0));
  webkit_print_operation_print(job.operation);
}

// ---------------------------------------------------------------- print dialog

void on_dialog_draw_page(GtkPrintOperation*, GtkPrintContext* context, gint page_nr, gpointer data) {
  auto* w = static_cast<PrintWindow*>(data);
  if (w->document == nullptr) return;
  PopplerPage* page = poppler_document_get_page(w->document, page_nr);
  if (page == nullptr) return;
  double width = 0, height = 0;
  poppler_page_get_size(page, &width, &height);
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  // The stamped PDF already holds the margins: it fills the sheet, scaled only when the printer's
  // paper differs.
  const double sx = gtk_print_context_get_width(context) / width;
  const double sy = gtk_print_context_get_height(context) / height;
  const double scale = std::min(sx, sy);
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  poppler_page_render_for_printing(page, cr);
  cairo_restore(cr);
  g_object_unref(page);
}

gboolean open_dialog_when_idle(gpointer data) {
  std::unique_ptr<WindowPtr> holder(static_cast<WindowPtr*>(data));
  PrintWindow& w = **holder;
  if (w.closed || !w.job) return G_SOURCE_REMOVE;
  GtkPrintOperation* op = gtk_print_operation_new();
  gtk_print_operation_set_n_pages(op, poppler_document_get_n_pages(w.document));
  gtk_print_operation_set_use_full_page(op, TRUE);
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_job_name(op, kPrintWindowTitle);
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, w.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
  gtk_print_operation_set_default_page_setup(op, setup);
  g_object_unref(setup);
  // Not a nested main loop: the dialog runs while the program goes on.
  gtk_print_operation_set_allow_async(op, TRUE);
  g_signal_connect(op, "draw-page", G_CALLBACK(on_dialog_draw_page), &w);
  w.dialog = op;
  GError* error = nullptr;
  const GtkPrintOperationResult result =
      gtk_print_operation_run(op, GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG, GTK_WINDOW(w.window), &error);
  if (error != nullptr) g_error_free(error);
  deliver(w, result == GTK_PRINT_OPERATION_RESULT_ERROR ? PrintOutcome(core::fail("PRINT_UNAVAILABLE")) : PrintOutcome{});
  return G_SOURCE_REMOVE;
}

void open_print_dialog(const WindowPtr& w) {
  // The dialog stands over the visible window; it opens from an idle callback, off the
  // callback that finished the PDF.
  gtk_widget_show_all(w->window);
  gtk_window_present(GTK_WINDOW(w->window));
  g_idle_add(open_dialog_when_idle, new WindowPtr(w));
}

// ---------------------------------------------------------------- the command on its thread

// Under --automation only: tests give the print operations' pages from a folder
// (QUILLANCE_AUTOMATION_PRINT_PAGES, one "<id>.html" per document) and may shorten the wait for
// the print window (QUILLANCE_AUTOMATION_PRINT_LIMIT_MS). The session is checked as the real
// operations check it; the rest of the command runs unchanged.
void apply_automation_hooks(DocumentOutput& out) {
  if (const char* dir = std::getenv("QUILLANCE_AUTOMATION_PRINT_PAGES"); dir != nullptr && dir[0] == '/') {
    out.run_print_operation = [folder = std::string(dir)](gateway::AppState& state, const std::optional<std::string>& token,
                                                          const std::string&, const json& args) -> core::Result<json> {
      if (auto actor = state::check_session(state, token, std::nullopt); !actor) return core::pass(actor);
      static const std::regex id_pattern("[A-Za-z0-9_-]{1,64}");
      const auto id = args.find("id");
      if (id == args.end() || !id->is_string() || !std::regex_match(id->get<std::string>(), id_pattern))
        return core::fail("INVALID_INPUT");
      auto page = read_whole_file(folder + "/" + id->get<std::string>() + ".html");
      if (!page) return core::fail("NOT_FOUND");
      return json{{"html", std::move(*page)}};
    };
  }
  if (const char* ms = std::getenv("QUILLANCE_AUTOMATION_PRINT_LIMIT_MS"); ms != nullptr) {
    const long value = std::strtol(ms, nullptr, 10);
    if (value > 0) out.limit = std::chrono::milliseconds(value);
  }
}

struct Answer {
  std::function<void(const Reply&)> answer;
  Reply reply;
};

}  // namespace

std::unique_ptr<PrintEngine> make_webkit_print_engine(WebKitWebContext* context) {
  return std::make_unique<WebKitEngine>(context);
}

void start_document_command(Shell& shell, DocumentArgs args, std::function<void(const Reply&)> answer) {
  // Made once, on the main thread, and never destroyed: commands may still be waiting on it
  // while the program ends.
  static PrintEngine* engine = make_webkit_print_engine(shell.web_context).release();
  DocumentOutput out;
  out.state = &shell.state;
  out.engine = engine;
  out.temp_dir = g_get_tmp_dir();
  out.run_print_operation = [](gateway::AppState& state, const std::optional<std::string>& token, const std::string& operation,
                               const json& a) { return gateway::handle_request(state, token, operation, a); };
  if (shell.options.automation) apply_automation_hooks(out);

  std::thread([out = std::move(out), args = std::move(args), answer = std::move(answer)]() mutable {
    auto done = std::make_unique<Answer>(Answer{std::move(answer), Reply::of_error("STORAGE_ERROR")});
    try {
      done->reply = run_document_command(out, args);
    } catch (...) {
      // Nothing may end the program from here; the page gets a code.
    }
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<Answer> a(static_cast<Answer*>(p));
          a->answer(a->reply);
          return G_SOURCE_REMOVE;
        },
        done.release());
  }).detach();
}

}  // namespace quillance::shell
