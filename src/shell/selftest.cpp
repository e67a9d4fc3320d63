// --selftest: once the interface has loaded, the page makes one bridge round trip ("app.info")
// and a hidden print view must show no bridge at all; the process then exits 0, or non-zero
// with the reason on the error stream. CI runs it under Xvfb as the smoke test of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/app.hpp"

namespace quillance::shell {

namespace {

// Upper bound for the whole run, counted from start_selftest and not from the end of the page
// load.
constexpr guint kSelftestTimeoutSeconds = 60;

// One instance is passed as user data to the signal handlers and async callbacks, so it has to
// outlive the function that starts them.
struct Selftest {
  Shell* shell;
  bool started = false;
  // Null until the bridge round trip has succeeded. The widget belongs to its offscreen window; no
  // reference is held here.
  WebKitWebView* print_view = nullptr;
};

// Common end of success and failure: it reports, records the exit code and makes the GTK main loop
// return, so callers must do nothing further with the test after it.
void finish(Selftest& t, int code, const std::string& what) {
  std::fprintf(code == 0 ? stdout : stderr, "selftest: %s\n", what.c_str());
  std::fflush(nullptr);
  // The first non-zero code sticks: once a failed load has stored 7, a later finish with 4 or 0
  // leaves it at 7.
  if (t.shell->exit_code == 0) t.shell->exit_code = code;
  gtk_main_quit();
}

gboolean on_timeout(gpointer data) {
  finish(*static_cast<Selftest*>(data), 3, "timed out");
  return G_SOURCE_REMOVE;
}

// Returns the script's value as text when ok is set to true, otherwise the error message, so the
// caller must look at ok before reading the text.
std::string js_result_text(GObject* source, GAsyncResult* result, bool& ok) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    ok = false;
    std::string why = error ? error->message : "no value";
    if (error) g_error_free(error);
    return why;
  }
  ok = true;
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  g_object_unref(value);
  return s;
}

void on_print_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto& t = *static_cast<Selftest*>(data);
  bool ok = false;
  const std::string text = js_result_text(source, result, ok);
  if (!ok) return finish(t, 5, "print view probe failed: " + text);
  if (text != "no-bridge") return finish(t, 6, "the print view has a bridge: " + text);
  finish(t, 0, "ok");
}

void on_print_view_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // The && chain stops at the first missing level, so a page without the bridge yields 'no-bridge'
  // instead of a TypeError.
  static const char kProbe[] =
      "(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillance) ? 'bridge' : 'no-bridge'";
  // A null world name runs the probe in the page's own script world, so it sees what the page's
  // scripts would see.
  webkit_web_view_evaluate_javascript(view, kProbe, -1, nullptr, nullptr, nullptr, on_print_probe, data);
}

void on_round_trip(GObject* source, GAsyncResult* result, gpointer data) {
  auto& t = *static_cast<Selftest*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string why = error ? error->message : "no value";
    if (error) g_error_free(error);
    return finish(t, 4, "app.info through the bridge failed: " + why);
  }
  char* text = jsc_value_to_string(value);
  const std::string reply = text ? text : "";
  g_free(text);
  g_object_unref(value);
  // Only the first character is checked: a reply object is stringified as '{...', while null gives
  // "null" and ends with code 4.
  if (reply.empty() || reply.front() != '{') return finish(t, 4, "app.info answered " + reply);
  std::printf("selftest: app.info %s\n", reply.c_str());

  t.print_view = create_print_view(*t.shell);
  // Connected before the load starts, so that the finished event cannot be missed.
  g_signal_connect(t.print_view, "load-changed", G_CALLBACK(on_print_view_loaded), &t);
  webkit_web_view_load_html(t.print_view, "<!doctype html><html><body><p>print</p></body></html>", "about:blank");
}

void on_main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& t = *static_cast<Selftest*>(data);
  // load-changed fires at several stages and again on a reload; the flag keeps the round trip to a
  // single run.
  if (event != WEBKIT_LOAD_FINISHED || t.started) return;
  t.started = true;
  static const char kBody[] =
      "const reply = await window.webkit.messageHandlers.quillance.postMessage("
      "{command: 'quillance_request', token: null, operation: 'app.info', args: {}});"
      "return JSON.stringify(reply);";
  // The body runs as an async function, and on_round_trip is called once its promise settles, with
  // the JSON string or the error.
  webkit_web_view_call_async_javascript_function(view, kBody, -1, nullptr, nullptr, nullptr, nullptr, on_round_trip, data);
}

gboolean on_main_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  finish(*static_cast<Selftest*>(data), 7, std::string("the interface did not load: ") + (uri ? uri : "") + ": " +
                                               (error ? error->message : ""));
  // FALSE lets WebKit's own handling of the failed load go on.
  return FALSE;
}

// TRUE means the decision was made here; FALSE leaves the remaining type, responses, to WebKit's
// default.
gboolean on_print_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the document handed to it with load_html.
    if (uri != nullptr && std::string(uri) == "about:blank") {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

WebKitWebView* create_print_view(Shell& shell) {
  // Its own content manager with no handler registered: the page in it can reach nothing.
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The content manager can only be given at construction, hence g_object_new with both
  // properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager", manager, nullptr));
  // The view holds its own reference, so the one from creation is dropped.
  g_object_unref(manager);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_print_decide_policy), nullptr);
  // An offscreen window lets the view be realised and laid out without appearing on screen; adding
  // the view also takes over its floating reference.
  GtkWidget* holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(holder), 794, 1123);
  gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
  gtk_widget_show_all(holder);
  return view;
}

// Needs main_view to exist and its load not to have finished; otherwise no load event arrives and
// the run ends in the timeout with code 3.
void start_selftest(Shell& shell) {
  auto* t = new Selftest{&shell};  // lives until the process ends
  g_signal_connect(shell.main_view, "load-changed", G_CALLBACK(on_main_loaded), t);
  g_signal_connect(shell.main_view, "load-failed", G_CALLBACK(on_main_load_failed), t);
  g_timeout_add_seconds(kSelftestTimeoutSeconds, on_timeout, t);
}

}  // namespace quillance::shell
