#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>

#include "gateway/gateway.hpp"
#include "shell/assets.hpp"

namespace quillance::shell {

namespace {

// 8 × 1024 × 1024 = 8,388,608 bytes. The error text in build_context_or_exit spells out the same
// size, so the two change together.
constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;

// ---------------------------------------------------------------- the application context

Startup<AppContext> build_context() {
  // The checks run before any window exists and stop at the first failure, so a build lacking its
  // index page or mark ends with a reason instead of a blank window.
  AppContext c;
  c.content_security_policy = kContentSecurityPolicy;
  // Three numbers without leading zeros: "1.2.0" passes, while "1.02.0", "1.2" and "1.2.0-rc1" do
  // not.
  static const std::regex semver(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$)");
  if (!std::regex_match(c.version, semver)) return startup_failed("the version is not a semantic version");
  const EmbeddedFile* index = find_embedded("/index.html");
  if (index == nullptr) return startup_failed("the embedded interface has no index page");
  // A trial run whose bytes are dropped; on_app_scheme unpacks the page again for each request.
  if (!unpack(*index)) return startup_failed("the embedded index page cannot be unpacked");
  if (product_mark_png().empty()) return startup_failed("the product mark is missing");
  return c;
}

// Empty until the thread has stored something, which tells "no result" apart from a failure with a
// message. It lives on the stack of build_context_or_exit, which joins the thread before leaving.
struct ContextJob {
  std::optional<Startup<AppContext>> result;
};

// An exception that left a thread's start function would terminate the process, so a
// std::exception becomes an ordinary failure with its text.
void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result = build_context();
  } catch (const std::exception& e) {
    job->result = startup_failed(e.what());
  }
  return nullptr;
}

// Built on a thread of its own with a generous stack, as the context may grow; the main thread
// waits for it. A failure here ends the process at once with code 101.
AppContext build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextThreadStack) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_attr_destroy(&attr);
  // The join is what makes reading job.result sound: the thread has finished writing by then.
  pthread_join(thread, nullptr);
  // Two layers are tested: the optional (did the thread store a result) and the expected inside it
  // (did the build succeed). The double dereference below opens them in the same order.
  if (!job.result || !*job.result) {
    const std::string why = job.result ? job.result->error().message : std::string("no result");
    std::fprintf(stderr, "quillance: the generated application context failed during its creation: %s\n", why.c_str());
    std::exit(101);
  }
  return std::move(**job.result);
}

// ---------------------------------------------------------------- options

std::optional<Options> parse_options(int argc, char** argv) {
  // Stops at the first argument it cannot accept. When an option is repeated, the last --data-dir
  // wins. A --data-dir with nothing after it fails the i + 1 < argc test and is reported as an
  // unknown option.
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--automation") {
      o.automation = true;
    } else if (a == "--selftest") {
      o.selftest = true;
    } else if (a == "--data-dir" && i + 1 < argc) {
      // Taking the value moves i past it, so it is not read as an option: "--data-dir --selftest"
      // is refused as a path that does not start with '/'.
      std::string dir = argv[++i];
      if (dir.empty() || dir.front() != '/') {
        std::fputs("quillance: --data-dir needs an absolute path\n", stderr);
        return std::nullopt;
      }
      o.data_dir = std::move(dir);
    } else {
      std::fprintf(stderr, "quillance: unknown option %s\n", a.c_str());
      return std::nullopt;
    }
  }
  return o;
}

// ---------------------------------------------------------------- app:// scheme

void finish_not_found(WebKitURISchemeRequest* request) {
  // The request does not take the error over, so it is freed here after use.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return finish_not_found(request);
  const char* host = g_uri_get_host(parsed);
  const bool our_host = host != nullptr && std::strcmp(host, "app") == 0;
  const std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  g_uri_unref(parsed);
  if (!our_host) return finish_not_found(request);

  const EmbeddedFile* file = find_embedded(asset_key_for_path(path));
  if (file == nullptr) return finish_not_found(request);
  auto bytes = unpack(*file);
  if (!bytes) return finish_not_found(request);

  const gsize size = bytes->size();
  // The stream may be read after this function has returned and the vector is gone, so it gets its
  // own copy, which it releases with g_free.
  gpointer copy = g_memdup2(bytes->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  const std::string type(content_type_for(file->key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy travels with every file served, not just the index page. With nosniff the engine
  // keeps to the content type given here.
  soup_message_headers_append(headers, "Content-Security-Policy", shell->context.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds the response and the response holds the stream, so the references made here
  // are dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- navigation

bool is_own_address(const char* uri) {
  if (uri == nullptr) return false;
  return std::strncmp(uri, "app://app/", 10) == 0 || std::strcmp(uri, "app://app") == 0 ||
         // Document previews are frames with srcdoc; they carry nothing of their own. The empty
         // document of a new frame needs no navigation, so about:blank is refused: the main view
         // itself never leaves the interface's origin.
         std::strcmp(uri, "about:srcdoc") == 0;
}

// TRUE tells WebKit the decision has been made here; FALSE leaves the other kinds, such as
// responses, to its default handling.
gboolean on_main_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The interface opens no windows; a link with a target opens nothing.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_own_address(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Runs when the page asks to close itself. Destroying the window fires its "destroy" signal, which
// ends the GTK loop and so the program.
gboolean on_view_close(WebKitWebView*, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return TRUE;
}

// ---------------------------------------------------------------- automation

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // Automation drives the existing main view instead of getting a new one; create_main_window
  // marks that view as controlled by automation.
  return static_cast<Shell*>(data)->main_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quillance");
  // Repeats the version "1.2.0" of AppContext as three numbers; the two change together.
  webkit_application_info_set_version(info, 1, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

// ---------------------------------------------------------------- web context and windows

std::string private_folder(const char* base, const std::string& identifier) {
  // Yields base/identifier/webview. Mode 0700 keeps the folders to their user, and the umask set
  // in run_app takes nothing from it.
  std::string dir = std::string(base) + "/" + identifier + "/webview";
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

WebKitWebContext* create_web_context(Shell& shell) {
  // The web view's own profile (local storage for language and theme) lives apart from the
  // data folder, which holds only the system's own files.
  const std::string data = private_folder(g_get_user_state_dir(), shell.context.identifier);
  const std::string cache = private_folder(g_get_user_cache_dir(), shell.context.identifier);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The cache model that keeps least, as the pages are served from the executable itself.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The context keeps this address for as long as it serves requests, with no destroy callback to
  // tell when it is done.
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_scheme, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  // Automation needs both this permission on the context and the property set on the view in
  // create_main_window.
  if (shell.options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
  return ctx;
}

// The settings object belongs to the view, so the changes take effect in place. It is called
// before the first page is loaded.
void lock_down_settings(WebKitWebView* view) {
  WebKitSettings* s = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
}

void create_main_window(Shell& shell) {
  const AppContext& c = shell.context;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The script handlers go into the content manager before the view is made from it, so they are
  // in place when the first page runs.
  install_bridge(shell, manager, c.main_label);
  follow_interface_language(shell, manager);
  // These properties can be given only at construction, hence g_object_new.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager", manager,
                                            "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  lock_down_settings(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_main_decide_policy), &shell);
  // Files dropped on the window are not loaded, nor handed to the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, c.main_label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), c.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), c.width, c.height);
  // The window opens at the default size, 1366 × 800, and can be shrunk down to 640 × 600.
  GdkGeometry hints{};
  hints.min_width = c.min_width;
  hints.min_height = c.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);

  // Recorded but not shown yet: setup_app looks the window up here for its icons, and run_app
  // shows it once set-up is over.
  shell.windows[c.main_label] = GTK_WINDOW(window);
  shell.main_view = view;
}

}  // namespace

// ---------------------------------------------------------------- icons and set-up

Startup<void> set_window_icons(GtkWindow* window) {
  const auto png = product_mark_png();
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  // The steps run in order and stop at the first failure. Closing the loader ends the data, so a
  // truncated image is found there.
  if (loader == nullptr || !gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    std::string why = error ? error->message : "the product mark cannot be read";
    if (error) g_error_free(error);
    if (loader) g_object_unref(loader);
    return startup_failed(why);
  }
  // The loader owns this image, so it is released after the last scaled copy is made.
  GdkPixbuf* mark = gdk_pixbuf_loader_get_pixbuf(loader);
  if (mark == nullptr) {
    g_object_unref(loader);
    return startup_failed("the product mark cannot be read");
  }
  GList* icons = nullptr;
  bool ok = true;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(mark, size, size, GDK_INTERP_HYPER);
    if (scaled == nullptr) {
      // Leaves the loop without returning, so the copies already made and the loader are still
      // released below.
      ok = false;
      break;
    }
    icons = g_list_append(icons, scaled);
  }
  if (ok) gtk_window_set_icon_list(window, icons);
  // The window holds its own references to the icons, so the list is freed in full whether or not
  // it was set.
  g_list_free_full(icons, g_object_unref);
  g_object_unref(loader);
  if (!ok) return startup_failed("the window icons cannot be made");
  return {};
}

// Needs the main window to exist already; without it the icons are skipped. Of its failures, just
// the refused opening leaves a code in shell.state, and run_app uses that to decide whether to go
// on.
Startup<void> setup_app(Shell& shell) {
  if (auto it = shell.windows.find(kMainLabel); it != shell.windows.end()) {
    if (auto icons = set_window_icons(it->second); !icons) return icons;
  }
  const std::string data_dir = shell.options.data_dir ? *shell.options.data_dir : gateway::default_data_dir();
  // parse_options lets no empty path through, so an empty one here comes from default_data_dir.
  if (data_dir.empty()) return startup_failed("QUILLANCE_DATA_DIR is not an absolute path");
  auto state = gateway::open_app_state(data_dir);
  if (!state) {
    // The slot keeps the refusal: the window still opens and answers every request with this
    // code, so the user reads why in the window rather than seeing nothing at all.
    shell.state.refuse(state.error().code);
    return startup_failed(state.error().code);
  }
  shell.state.store(std::move(*state));
  return {};
}

int run_app(int argc, char** argv) {
  // Everything the program creates is its user's alone.
  ::umask(077);
  auto options = parse_options(argc, argv);
  // Status 2 marks a bad command line; a failed start gives 1, and a failed context 101.
  if (!options) return 2;

  static Shell shell;  // lives until the process ends, like the state inside it
  shell.options = *options;
  shell.context = build_context_or_exit();

  // Set before GTK starts, which derives the window class from the program name.
  g_set_prgname(shell.context.identifier.c_str());
  g_set_application_name(shell.context.product_name.c_str());
  // GTK is shown the program name alone, so it does not interpret the program's own options.
  int gtk_argc = 1;
  char* gtk_argv0 = argv[0];
  char** gtk_argv = &gtk_argv0;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fputs("Quillance Vexa desktop failed: cannot open the display\n", stderr);
    return 1;
  }

  shell.web_context = create_web_context(shell);
  create_main_window(shell);

  // The state is open (or its refusal known) before the page loads, so no command can arrive
  // before it exists.
  if (auto setup = setup_app(shell); !setup) {
    std::fprintf(stderr, "Quillance Vexa desktop failed: set-up: %s\n", setup.error().message.c_str());
    // A refused opening of the data still shows the window, which says why; no data is open and
    // the start-up counts as failed when the window is closed. Any other set-up failure ends here.
    if (!shell.state.refusal()) return 1;
    shell.exit_code = 1;
  }

  GtkWidget* window = GTK_WIDGET(shell.windows[kMainLabel]);
  gtk_widget_show_all(window);
  if (shell.options.selftest) start_selftest(shell);
  // Loading comes last: the bridge, the policy handler and the state are all in place by then.
  webkit_web_view_load_uri(shell.main_view, shell.context.start_uri.c_str());
  gtk_main();
  return shell.exit_code;
}

}  // namespace quillance::shell
