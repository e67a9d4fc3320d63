// The checks a restore can answer from what it already established: a chosen file that nobody
// wrote since it was checked, a compatibility answer whose inputs did not change, and the
// integrity check of its checkpoint spread over several read connections.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "backup/copy.hpp"
#include "backup/restore_steps.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::backup::detail {

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

SourceStamp stamp_source(int fd, const std::string& path) {
  SourceStamp out;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  out.taken_ns = nanoseconds(now);
  out.file = platform::stamp_open_file(fd);
  // A write-ahead file that cannot be read as absent or present leaves the stamp unusable.
  struct stat st {};
  if (::lstat((path + "-wal").c_str(), &st) == 0) {
    out.wal = platform::stamp_of(st);
  } else if (errno != ENOENT) {
    out.file.reset();
  }
  return out;
}

bool source_unchanged(const SourceStamp& before, const SourceStamp& after) {
  if (!before.file || before.file != after.file || before.wal != after.wal) return false;
  const std::int64_t settled_before = before.taken_ns - std::chrono::nanoseconds(kSettledAge).count();
  if (before.file->ctime_ns > settled_before || before.file->mtime_ns > settled_before) return false;
  if (before.wal && (before.wal->ctime_ns > settled_before || before.wal->mtime_ns > settled_before)) return false;
  return true;
}

namespace {

// Whether the staged database changed since the compatibility check, as its trusted log shows,
// only where that check's readings cannot see: audit rows that name no record and, with
// `settings_seen` false, the settings. The audit log enters the facts only through the rows that
// name a financial record (its validations, payments and reversals); the settings enter the
// compatibility through the binding alone, and the facts and the delivery history not at all.
bool changed_only_unseen(state::ChangeLog& log, core::Connection& staging, bool settings_seen) {
  auto trusted = log.trusted(staging);
  if (!trusted || !*trusted) return false;
  auto scope = log.scope_since(kCompatibilityPass, true);
  if (!scope) return false;
  for (const auto& [table, changes] : scope->tables) {
    if (table == "settings" && !settings_seen) continue;
    if (table != "audit_logs") return false;
    const auto* entities = scope->texts("audit_logs", "entity_id");
    if (entities != nullptr && std::any_of(entities->begin(), entities->end(), [](const std::string& e) {
          return !e.empty();
        })) {
      return false;
    }
    if (const auto* numbers = scope->integers("audit_logs", "entity_id"); numbers != nullptr && !numbers->empty()) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool compatibility_still_holds(const KnownCompatibility& known, state::AppState& live, core::Connection& staging) {
  if (!state::epoch_current(live, known.live)) return false;
  if (known.staging_log == nullptr) return false;
  return changed_only_unseen(*known.staging_log, staging, true);
}

bool history_still_read(const KnownCompatibility& known, core::Connection& staging) {
  if (known.staging_log == nullptr) return false;
  return changed_only_unseen(*known.staging_log, staging, false);
}

namespace {

// Files smaller than this are checked whole on the caller's connection: opening readers would
// cost more than it saves.
constexpr std::int64_t kSideBySideBytes = 8 << 20;

// The parts of the whole check, the costliest first and the quick check next, so that the
// longest part is not the last to start.
std::optional<std::vector<database::IntegrityPart>> integrity_parts(core::Connection& db) {
  auto tables = database::integrity_parts(db);
  if (!tables) return std::nullopt;
  std::vector<database::IntegrityPart> parts;
  if (!tables->empty()) parts.push_back(tables->front());
  parts.push_back(database::IntegrityPart{.pragma = "PRAGMA quick_check"});
  for (std::size_t i = 1; i < tables->size(); ++i) parts.push_back((*tables)[i]);
  return parts;
}

std::optional<core::Connection> open_part_reader(const std::string& path) {
  auto c = open_own_file(path, true);
  if (!c) return std::nullopt;
  if (!database::harden_connection(*c)) return std::nullopt;
  if (!c->exec("PRAGMA query_only=1")) return std::nullopt;
  return std::move(*c);
}

// The check in parts side by side: "ok" when every part says so, otherwise the first finding
// in the parts' order. nullopt when a part could not run (a reader, a query failing): the whole
// check on the caller's connection then gives the answer, failure codes included.
std::optional<std::string> integrity_side_by_side(core::Connection& db, const std::string& path) {
  auto pages = core::scalar<std::int64_t>(db, "PRAGMA page_count", {});
  auto page_size = core::scalar<std::int64_t>(db, "PRAGMA page_size", {});
  if (!pages || !page_size || *pages * *page_size < kSideBySideBytes) return std::nullopt;
  auto parts = integrity_parts(db);
  if (!parts) return std::nullopt;
  const unsigned threads =
      std::clamp<unsigned>(core::usable_cores(), 1u, static_cast<unsigned>(parts->size()));
  if (threads < 2) return std::nullopt;
  std::vector<core::Connection> readers;
  for (unsigned i = 0; i < threads; ++i) {
    auto c = open_part_reader(path);
    if (!c) return std::nullopt;
    readers.push_back(std::move(*c));
  }
  std::vector<std::optional<std::string>> texts(parts->size());
  core::run_on_readers(readers, parts->size(), [&](core::Connection& c, std::size_t i) {
    const auto& part = (*parts)[i];
    if (!part.pragma.empty()) {
      auto text = pragma_text(c, part.pragma);
      if (text) texts[i] = std::move(*text);
    } else if (!database::integrity_part_ok(c, part)) {
      texts[i] = part.index.empty() ? "table " + part.table + " could not be read whole"
                                    : "index " + part.index + " does not agree with its table";
    } else {
      texts[i] = "ok";
    }
  });
  for (const auto& text : texts) {
    if (!text) return std::nullopt;
  }
  // An index that shares its table's reading agrees with it or not once both are read.
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const auto& part = (*parts)[i];
    if (*texts[i] == "ok" && !database::integrity_part_agrees(part)) {
      texts[i] = "index " + part.index + " does not agree with its table";
    }
  }
  for (const auto& text : texts) {
    if (*text != "ok") return *text;
  }
  return std::string("ok");
}

}  // namespace

core::Status snapshot_beside(core::Connection& live, core::Connection& staging, const std::string& staging_path,
                             const std::function<void()>& beside) {
  // Both readers are had, and handed back, on this thread: the live one is lent by the live
  // connection, which the work beside lends readers from too.
  auto live_reader = database::readers_beside(live, 1, 0);
  auto staged_reader = open_part_reader(staging_path);
  if (live_reader && live_reader->size() == 1 && staged_reader) {
    core::Status compared = core::fail("STORAGE_ERROR");
    std::exception_ptr failure;
    std::optional<std::thread> side;
    try {
      side.emplace([&] {
        try {
          compared = delivery_invoices::snapshot_delivery_invoice_tables(live_reader->front(), *staged_reader);
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (...) {
      side.reset();
    }
    if (side) {
      try {
        beside();
      } catch (...) {
        side->join();
        throw;
      }
      side->join();
      if (failure) std::rethrow_exception(failure);
      // The same rows as the caller's connections read, so the same pass.
      if (compared) return {};
      // Anything else is theirs to answer, in the order the restore asks.
      return delivery_invoices::snapshot_delivery_invoice_tables(live, staging);
    }
  }
  if (auto s = delivery_invoices::snapshot_delivery_invoice_tables(live, staging); !s) return s;
  beside();
  return {};
}

core::Result<std::string> integrity_text(core::Connection& db, const std::string& path) {
  if (auto answer = integrity_side_by_side(db, path)) return std::move(*answer);
  return pragma_text(db, "PRAGMA integrity_check");
}

}  // namespace quillance::backup::detail
