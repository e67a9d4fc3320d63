#pragma once
// What the company snapshot's functions keep between calls. Every document, order and delivery
// note takes a snapshot, and every reply and page of one hands its stored snapshot out again; the
// company record carries its logo (tens of kilobytes of data URL), so parsing, hashing and
// writing it again on each call would cost more than the rest of a detail. Each kept answer is
// keyed on the whole text it was computed from, so it never describes other content. It is also
// stamped with its connection and the process's count of forgets (state/epoch.hpp), so that
// state::forget drops it with every other remembered answer.
#include <cstdint>
#include <string>
#include <vector>

#include "core/sqlite.hpp"

namespace quillance::masterdata {

struct KeptOn {
  const sqlite3* connection = nullptr;
  std::uint64_t forgets = 0;

  static KeptOn now(const core::Connection& db);
  // Taken on this connection with no forget since.
  bool holds(const core::Connection& db) const;
};

// The company settings' kept snapshot (company_settings.cpp) still holds on `db`.
bool company_settings_kept(const core::Connection& db);

// For tests: which of this thread's kept company answers would be handed out on `db` now
// ("settings", "snapshot", "resolved"); empty when none would.
std::vector<std::string> company_answers_kept(const core::Connection& db);

}  // namespace quillance::masterdata
