// What the opening of a data folder would do, read from its files without leaving a trace: the
// ledger's last event, the database's schema version and binding, through connections that
// create no side file and take no lock.
#include "recovery/preflight_plan.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "recovery/binding.hpp"
#include "recovery/ledger.hpp"

namespace quillance::recovery {

namespace {

// A read-only connection marked immutable: SQLite creates no journal, write-ahead or
// shared-memory file beside it and takes no lock. Only used on a file without side files, whose
// whole content is in the file itself; the data-folder lock keeps writers away meanwhile.
std::optional<core::Connection> open_untouched(const std::string& path) {
  static constexpr std::string_view kPlain =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/-._~";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (kPlain.find(static_cast<char>(c)) != std::string_view::npos) {
      uri += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  uri += "?immutable=1";
  auto opened = core::Connection::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
  if (!opened) return std::nullopt;
  if (!database::harden_connection(*opened)) return std::nullopt;
  return std::move(*opened);
}

struct LedgerEnd {
  std::int64_t seq = 0;
  std::string hash;
  Event event;
};

std::optional<LedgerEnd> read_ledger_end(const std::string& path) {
  auto ledger = open_untouched(path);
  if (!ledger) return std::nullopt;
  auto st = ledger->prepare("SELECT seq,body,hash FROM events ORDER BY seq DESC LIMIT 1");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_TEXT ||
      st->column_type(2) != SQLITE_TEXT) {
    return std::nullopt;
  }
  auto event = read_ledger_event(st->column_text(1));
  if (!event) return std::nullopt;
  return LedgerEnd{st->column_int64(0), st->column_text(2), std::move(*event)};
}

}  // namespace

OpeningPlan plan_opening(const DataFolder& folder, const std::vector<std::string>& files, bool has_ledger) {
  OpeningPlan plan;
  bool ledger_side_files = false;
  for (const auto& f : files) {
    for (auto suffix : kSideSuffixes) {
      if (!f.ends_with(suffix)) continue;
      plan.writes = true;
      if (f.starts_with("recovery/")) ledger_side_files = true;
    }
  }
  if (!has_ledger) {
    plan.writes = true;
    return plan;
  }
  // A ledger with a journal beside it is read here only as its file stands, which may not be
  // what SQLite will make of it.
  auto end = ledger_side_files ? std::nullopt : read_ledger_end(folder.ledger);
  if (!end) {
    plan.writes = true;
    plan.all_checkpoints = true;
    return plan;
  }
  if (is_prepared_stage(end->event.stage)) {
    if (end->event.stage == kStageRestorePrepared) plan.checkpoint = end->event.checkpoint;
    plan.writes = true;
    plan.settles = true;
    return plan;
  }
  if (plan.writes) return plan;
  auto db = open_untouched(folder.database);
  if (!db) {
    plan.writes = true;
    return plan;
  }
  auto version = database::read_schema_version(*db);
  auto binding = read_recovery_binding(*db);
  if (!version || *version != database::kLatestSchemaVersion || !binding || !*binding) {
    plan.writes = true;
    return plan;
  }
  const Binding& b = **binding;
  plan.writes = b.operation.has_value() || b.seq != end->seq || b.hash != end->hash ||
                b.database_id != end->event.database_id || b.ledger_id != end->event.ledger_id;
  return plan;
}

}  // namespace quillance::recovery
