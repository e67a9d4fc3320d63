#pragma once
// The desktop program: GTK 3 window, WebKitGTK view of the embedded interface, the bridge.
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "shell/commands.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quillance::shell {

// Why the program could not start, as one line for the error stream: a sentence of the shell's
// own, or the code the application state's opening answered. It never reaches the interface,
// so it is kept apart from the error codes operations answer.
struct StartupFailure {
  std::string message;
};
template <class T>
using Startup = std::expected<T, StartupFailure>;
inline std::unexpected<StartupFailure> startup_failed(std::string message) {
  return std::unexpected(StartupFailure{std::move(message)});
}

struct Options {
  bool automation = false;  // let WebKitWebDriver drive the main view
  bool selftest = false;    // one bridge round trip, then exit 0 on success
  std::optional<std::string> data_dir;
};

// Fixed configuration of the program, built once at start-up.
struct AppContext {
  std::string product_name = "Tavmir Quillance Vexa";
  std::string version = "1.2.0";
  std::string identifier = "com.tavmir.quillance-vexa";
  std::string package_name = "tavmir-quillance-vexa";
  std::string author = "Tavmir";
  std::string description = "Tavmir Quillance Vexa \xE2\x80\x94 Quillance commerciale";
  std::string main_label = kMainLabel;
  std::string start_uri = "app://app/index.html";
  int width = 1366, height = 800, min_width = 640, min_height = 600;
  std::string content_security_policy;
};

// The running program.
struct Shell {
  Options options;
  AppContext context;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, GtkWindow*> windows;  // by label
  WebKitWebView* main_view = nullptr;
  std::string web_language;  // the web view's preferred language, "fr-MA" or "ar-MA"
  StateSlot state;
  DialogPresets dialog_presets;  // used only under options.automation
  int exit_code = 0;
};

// The content-security policy every page of app://app/ is served with. The page reaches the shell
// through the view's script-message handler, not through a network endpoint, and no asset scheme
// is registered, so connect-src and img-src name no scheme of the shell beside 'self'.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self'";

int run_app(int argc, char** argv);
Startup<void> setup_app(Shell& shell);
Startup<void> set_window_icons(GtkWindow* window);

// bridge.cpp: the script-message handler of a view's own content manager.
void install_bridge(Shell& shell, WebKitUserContentManager* manager, const std::string& label);
// web_language.cpp: the main view's web context follows the interface's language.
void follow_interface_language(Shell& shell, WebKitUserContentManager* manager);
// selftest.cpp
void start_selftest(Shell& shell);
// A hidden view for printable pages: its own content manager, no bridge.
WebKitWebView* create_print_view(Shell& shell);

}  // namespace quillance::shell
