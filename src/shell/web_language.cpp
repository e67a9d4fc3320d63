// Keeps the web view's preferred language on the interface's language.
//
// WebKitGTK draws a date field in the format of the context's first preferred language when the
// field is made (the document's lang attribute is not used for that), so the shell watches the
// root's lang attribute from a script in a world of its own, which the interface's scripts can
// neither see nor call, and sets the preferred language whenever it changes. Fields made after a
// change follow it; a field already on screen keeps the format it was made with.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/app.hpp"
#include "shell/web_language.hpp"

namespace quillance::shell {

namespace {

constexpr const char* kLanguageWorld = "quillance-language";
constexpr const char* kLanguageHandler = "quillance_language";

// Posts the root's lang attribute at start and after every change of it.
constexpr const char* kWatchScript = R"js((function () {
  var root = document.documentElement;
  var last = null;
  function post() {
    var lang = root.getAttribute('lang') || '';
    if (lang === last) return;
    last = lang;
    window.webkit.messageHandlers.quillance_language.postMessage(lang);
  }
  new MutationObserver(post).observe(root, { attributes: true, attributeFilter: ['lang'] });
  post();
})();)js";

void set_preferred_language(WebKitWebContext* context, const std::string& tag) {
  const gchar* languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
}

void on_language_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string tag = web_view_language(text != nullptr ? text : "");
  g_free(text);
  if (tag == shell->web_language) return;
  shell->web_language = tag;
  set_preferred_language(shell->web_context, tag);
}

}  // namespace

void follow_interface_language(Shell& shell, WebKitUserContentManager* manager) {
  // French until the interface says otherwise, as the interface itself starts.
  shell.web_language = web_view_language("");
  set_preferred_language(shell.web_context, shell.web_language);
  const std::string signal = std::string("script-message-received::") + kLanguageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_language_message), &shell);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kLanguageHandler, kLanguageWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(kWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kLanguageWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace quillance::shell
