#pragma once
// The export's search: the typed text and the stored texts are both lower-cased with Unicode's
// full rules (ICU, root locale), so "École" is found by "école" and by "ÉCOLE" alike.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sqlite.hpp"

// The SQL function the export's statements lower-case the stored texts with. The master-data
// lists lower-case through a function of their own; once both stand in one tree, this names
// that function and export_search_lower's registration below goes.
#define QUILLANCE_EXPORT_SEARCH_LOWER "export_search_lower"

namespace quillance::masterdata {

// Full Unicode lower-casing, root locale.
std::string search_lower(std::string_view text);

// Makes QUILLANCE_EXPORT_SEARCH_LOWER callable on the connection (once per connection). It is
// available to the program's own statements only, never to views or triggers of a file.
core::Status ensure_export_search_lower(core::Connection& db);

}  // namespace quillance::masterdata
