#pragma once
// The language the web view's own controls speak (date fields, number fields): the interface's,
// as a locale tag. The interface writes its language on the document's root as "fr" or "ar";
// the web view formats its date fields by its preferred language, so the shell follows the
// root's attribute.
#include <string>
#include <string_view>

namespace quillance::shell {

// "ar-MA" for "ar", "fr-MA" for anything else (the interface falls back to French the same way).
inline std::string web_view_language(std::string_view document_lang) {
  return document_lang == "ar" ? "ar-MA" : "fr-MA";
}

}  // namespace quillance::shell
