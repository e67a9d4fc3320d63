#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/parallel.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"

namespace quillance::database {

namespace {

using SchemaObject = std::tuple<std::string, std::string, std::string>;  // type, name, sql
using SchemaObjects = std::vector<SchemaObject>;

// Left out are only the tables SQLite writes for itself (the statistics of ANALYZE): a plain
// "name NOT LIKE 'sqlite_%'" would also hide any view, index or trigger whose name merely looks
// like SQLite's own ('_' is a wildcard, and a crafted file can carry "sqlite_" names), and such
// an object would then run unchecked in a restored file.
constexpr const char* kSchemaObjectsSql =
    "SELECT type,name,sql FROM sqlite_master WHERE sql IS NOT NULL AND NOT(type='table' AND name LIKE 'sqlite\\_%' "
    "ESCAPE '\\') ORDER BY type,name";

std::optional<SchemaObjects> read_schema_objects(core::Connection& db) {
  auto st = db.prepare(kSchemaObjectsSql);
  if (!st) return std::nullopt;
  SchemaObjects out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    out.emplace_back(st->column_text(0), st->column_text(1), st->column_text(2));
  }
  return out;
}

// The schema scripts 1..v create, replayed into a private in-memory database. The scripts are
// constants of the program, so the replay of one version always gives the same list; it is
// kept for the life of the process instead of being rebuilt at every verification.
core::Result<SchemaObjects> reference_schema(std::uint64_t version) {
  static std::mutex mutex;
  static std::map<std::uint64_t, SchemaObjects> cache;
  std::lock_guard lock(mutex);
  if (auto it = cache.find(version); it != cache.end()) return it->second;

  const auto& scripts = migration_scripts();
  if (version > scripts.size()) return core::fail("STORAGE_ERROR");
  auto memory = core::Connection::open(":memory:", kOpenFlags);
  if (!memory) return core::fail("STORAGE_ERROR");
  for (std::uint64_t n = 1; n <= version; ++n) {
    if (!memory->exec(std::string(scripts[n - 1]))) return core::fail("STORAGE_ERROR");
  }
  auto objects = read_schema_objects(*memory);
  if (!objects) return core::fail("STORAGE_ERROR");
  cache.emplace(version, *objects);
  return std::move(*objects);
}

// A row of commercial_document_lines as query_json would give it (core::JsonCell): only what
// the recomputation needs.
using core::JsonCell;

enum LineColumn : int {
  kDocumentId,
  kSourceLineId,
  kItemId,
  kDescription,
  kQuantity,
  kUnit,
  kPrice,
  kDiscountBp,
  kTaxBp,
  kGross,
  kDiscount,
  kNet,
  kTax,
  kTotal,
  kLineColumnCount
};

constexpr std::array<std::string_view, kLineColumnCount> kLineColumnNames = {
    "document_id", "source_line_id", "item_id", "description",    "quantity_milli", "unit",      "price_cents",
    "discount_bp", "tax_bp",         "gross_cents", "discount_cents", "net_cents",      "tax_cents", "total_cents"};

// Every stored line recomputed (step 10). The lines are streamed instead of being collected
// into one JSON array first, with the same outcome: a failure of the query itself (a REAL
// value, an SQLite error) wins over any finding on the rows, as it would if all rows had been
// read before the first was looked at.
// With `documents` (a JSON array of ids), only the lines of those documents: a file that passed
// once can only have changed its lines' amounts where its lines or documents changed.
core::Status verify_document_lines(core::Connection& db, std::uint64_t version, const DomainChecks& checks,
                                   const std::string* documents = nullptr) {
  auto st = db.prepare(documents == nullptr ? "SELECT * FROM commercial_document_lines"
                                            : "SELECT * FROM commercial_document_lines WHERE document_id IN(SELECT "
                                              "value FROM json_each(?1))");
  if (!st) return core::pass_db(st);
  if (documents != nullptr) {
    if (auto b = st->bind(1, std::string_view(*documents)); !b) return core::pass_db(b);
  }

  // Where each needed column is; later columns of the same name win, as in query_json.
  std::array<int, kLineColumnCount> where{};
  where.fill(-1);
  for (int i = 0; i < st->column_count(); ++i) {
    std::string name = st->column_name(i);
    for (int c = 0; c < kLineColumnCount; ++c) {
      if (name == kLineColumnNames[c]) where[c] = i;
    }
  }
  // The columns that are not needed may still hold a REAL, which fails the query.
  std::vector<int> other_columns;
  for (int i = 0; i < st->column_count(); ++i) {
    bool needed = false;
    for (int c = 0; c < kLineColumnCount; ++c) needed = needed || where[c] == i;
    if (!needed) other_columns.push_back(i);
  }

  std::optional<core::Error> finding;
  std::unordered_map<std::string, bool> policy_of_document;
  std::array<JsonCell, kLineColumnCount> cells;
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) break;
    for (int c = 0; c < kLineColumnCount; ++c) {
      cells[c] = JsonCell{};
      if (where[c] >= 0 && !core::read_json_cell(*st, where[c], cells[c])) return core::fail("STORAGE_ERROR");
    }
    for (int i : other_columns) {
      if (st->column_type(i) == SQLITE_FLOAT) return core::fail("STORAGE_ERROR");
    }
    if (finding) continue;

    if (version >= 10) {
      if (!cells[kDocumentId].is_text()) {
        finding = core::Error("INVALID_BACKUP");
        continue;
      }
      auto known = policy_of_document.find(cells[kDocumentId].text);
      if (known == policy_of_document.end()) {
        auto applies = checks.rounding_policy_applies(db, cells[kDocumentId].text);
        if (!applies) {
          finding = applies.error();
          continue;
        }
        known = policy_of_document.emplace(cells[kDocumentId].text, *applies).first;
      }
      if (known->second) continue;
    }
    if (version >= 3 && cells[kSourceLineId].kind != JsonCell::Absent && cells[kSourceLineId].kind != JsonCell::Null) {
      continue;  // a credit-note line prorated from its invoice line, checked with the credit notes
    }
    const JsonCell& item = cells[kItemId];
    bool is_line = (item.kind == JsonCell::Null || item.is_text()) && cells[kDescription].is_text() &&
                   cells[kQuantity].is_int() && cells[kUnit].is_text() && cells[kPrice].is_int() &&
                   cells[kDiscountBp].is_int() && cells[kTaxBp].is_int();
    if (!is_line) {
      finding = core::Error("INVALID_BACKUP");
      continue;
    }
    auto amounts = core::compute_line_amounts(core::LineInput{cells[kDescription].text, cells[kQuantity].integer,
                                                               cells[kUnit].text, cells[kPrice].integer,
                                                               cells[kDiscountBp].integer, cells[kTaxBp].integer});
    if (!amounts) {
      finding = core::Error("INVALID_BACKUP");
      continue;
    }
    const std::array<std::pair<LineColumn, std::int64_t>, 5> expected = {{{kGross, amounts->gross_cents},
                                                                          {kDiscount, amounts->discount_cents},
                                                                          {kNet, amounts->net_cents},
                                                                          {kTax, amounts->tax_cents},
                                                                          {kTotal, amounts->total_cents}}};
    for (const auto& [column, value] : expected) {
      if (!cells[column].is_int() || cells[column].integer != value) {
        finding = core::Error("INVALID_BACKUP");
        break;
      }
    }
  }
  if (finding) return std::unexpected(*finding);
  return {};
}

// A query that must give one row whose first column is read as a boolean; nullopt on failure.
std::optional<bool> query_bool(core::Connection& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_int64(0) != 0;
}

// The invoices of invoice_balances (as defined from version 3 on) with a negative balance: the
// same totals, payments and credited sums, and the same difference total − paid − credited.
constexpr const char* kNegativeBalance =
    "WITH credited AS MATERIALIZED (SELECT c.source_invoice_id AS id,SUM(cl.total_cents) AS s FROM "
    "commercial_documents c JOIN commercial_document_lines cl ON cl.document_id=c.id WHERE c.kind='credit' AND "
    "c.status='validated' AND c.source_invoice_id IN (SELECT id FROM commercial_documents WHERE kind='invoice' AND "
    "status='validated') GROUP BY c.source_invoice_id) "
    "SELECT 1 FROM (SELECT (SELECT SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS t,"
    "COALESCE((SELECT SUM(p.amount_cents) FROM active_payments p WHERE p.invoice_id=d.id),0) AS p,"
    "COALESCE((SELECT s FROM credited WHERE credited.id=d.id),0) AS c FROM commercial_documents d WHERE "
    "d.kind='invoice' AND d.status='validated') WHERE t IS NOT NULL AND t-p-c<0";

// The same question for the invoices of the JSON array ?1 only.
// The invoices of the scope are found by their ids: the kind and status, unary-plussed, only
// filter them, or the planner would walk every validated invoice to pick out a few.
constexpr const char* kScopedNegativeBalance =
    "WITH scope AS (SELECT value id FROM json_each(?1)),"
    "credited AS MATERIALIZED (SELECT c.source_invoice_id AS id,SUM(cl.total_cents) AS s FROM "
    "commercial_documents c JOIN commercial_document_lines cl ON cl.document_id=c.id WHERE c.kind='credit' AND "
    "c.status='validated' AND c.source_invoice_id IN (SELECT id FROM commercial_documents WHERE +kind='invoice' AND "
    "+status='validated' AND id IN scope) GROUP BY c.source_invoice_id) "
    "SELECT 1 FROM (SELECT (SELECT SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS t,"
    "COALESCE((SELECT SUM(p.amount_cents) FROM active_payments p WHERE p.invoice_id=d.id),0) AS p,"
    "COALESCE((SELECT s FROM credited WHERE credited.id=d.id),0) AS c FROM commercial_documents d WHERE "
    "+d.kind='invoice' AND +d.status='validated' AND d.id IN scope) WHERE t IS NOT NULL AND t-p-c<0";

// The invoices whose balance a change can have moved: the documents changed or whose lines
// changed, the invoices of the credit notes among them, and the invoices of the payments
// recorded or reversed.
constexpr const char* kInvoicesOfScope =
    "SELECT json_group_array(id) FROM (SELECT value id FROM json_each(?1) UNION SELECT source_invoice_id FROM "
    "commercial_documents WHERE id IN(SELECT value FROM json_each(?1)) AND source_invoice_id IS NOT NULL UNION "
    "SELECT value FROM json_each(?2) UNION SELECT invoice_id FROM payments WHERE id IN(SELECT value FROM "
    "json_each(?3)))";

// Whether a query yields any row; nullopt on failure. `param` is bound to ?1 when given.
std::optional<bool> query_has_row(core::Connection& db, const char* sql, const std::string* param = nullptr) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  if (param != nullptr && !st->bind(1, std::string_view(*param))) return std::nullopt;
  auto row = st->step();
  if (!row) return std::nullopt;
  return *row;
}

// A stored company snapshot whose logo is a reference ("sha256:" + the key) to a row that is
// not there, in any of the three tables that store company snapshots.
#define QUILLANCE_DANGLING_LOGO(documents, orders, notes)                                                    \
  "SELECT EXISTS(SELECT 1 FROM (SELECT company_snapshot s FROM commercial_documents" documents " UNION ALL SELECT " \
  "company_snapshot FROM sales_orders" orders " UNION ALL SELECT company_snapshot FROM delivery_notes" notes       \
  ") WHERE json_valid(s) AND json_type(s,'$.logo')='text' AND substr(json_extract(s,'$.logo'),1,7)='sha256:' AND " \
  "NOT EXISTS(SELECT 1 FROM company_logos WHERE sha256=substr(json_extract(s,'$.logo'),8)))"
constexpr const char* kDanglingLogo = QUILLANCE_DANGLING_LOGO("", "", "");
// The same over the rows of the three tables whose rowids are given (JSON arrays).
constexpr const char* kDanglingLogoIn =
    QUILLANCE_DANGLING_LOGO(" WHERE rowid IN(SELECT value FROM json_each(?1))",
                            " WHERE rowid IN(SELECT value FROM json_each(?2))",
                            " WHERE rowid IN(SELECT value FROM json_each(?3))");
#undef QUILLANCE_DANGLING_LOGO

// The stored logos (version 11 on): each row's key must be the SHA-256 of its data URL, or a
// logo could be swapped behind a validated invoice, and every reference must find its row.
core::Status verify_company_logos(core::Connection& db) {
  auto st = db.prepare("SELECT sha256,data_url FROM company_logos");
  if (!st) return core::fail("INVALID_BACKUP");
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail("INVALID_BACKUP");
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) return core::fail("INVALID_BACKUP");
    if (core::sha256_hex(st->column_text(1)) != st->column_text(0)) return core::fail("INVALID_BACKUP");
  }
  auto dangling = query_bool(db, kDanglingLogo);
  if (!dangling || *dangling) return core::fail("INVALID_BACKUP");
  return {};
}

// Over a change that left the logos alone, only the snapshots written since can hold a reference
// the last pass did not see: a stored logo is never changed or removed.
core::Status verify_company_logos(core::Connection& db, const ChangeScope* scope) {
  if (scope == nullptr || scope->touches("company_logos")) return verify_company_logos(db);
  auto st = db.prepare(kDanglingLogoIn);
  if (!st) return core::fail("INVALID_BACKUP");
  const std::string documents = rowids_json(*scope, "commercial_documents");
  const std::string orders = rowids_json(*scope, "sales_orders");
  const std::string notes = rowids_json(*scope, "delivery_notes");
  if (!st->bind(1, std::string_view(documents)) || !st->bind(2, std::string_view(orders)) ||
      !st->bind(3, std::string_view(notes))) {
    return core::fail("INVALID_BACKUP");
  }
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER || st->column_int64(0) != 0) {
    return core::fail("INVALID_BACKUP");
  }
  return {};
}

bool is_json_text(const json& obj, const char* key, std::initializer_list<const char*> allowed) {
  if (!obj.is_object()) return false;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return false;
  for (const char* a : allowed) {
    if (it->get_ref<const std::string&>() == a) return true;
  }
  return false;
}

}  // namespace

namespace {

// The steps of the verification that read the whole file, each on the connection it is given.
// The sequential form runs them in order on the caller's connection; the parallel form runs them
// at once on connections of their own and answers with the first that fails in the same order.

bool integrity_ok(core::Connection& db) {
  auto st = db.prepare("PRAGMA integrity_check");
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_text(0) == "ok";
}

bool pragma_ok(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return false;
  auto row = st->step();
  return row && *row && st->column_text(0) == "ok";
}

bool foreign_keys_ok(core::Connection& db) {
  auto any = query_has_row(db, "PRAGMA foreign_key_check");
  return any && !*any;
}

// The same check for one table's own foreign keys: over every table, what the whole check asks.
bool foreign_keys_of_table_ok(core::Connection& db, const std::string& table) {
  auto any = query_has_row(db, "SELECT 1 FROM pragma_foreign_key_check(?1)", &table);
  return any && !*any;
}

// The tables that hold a foreign key, the only ones the check can find a fault in.
std::optional<std::vector<std::string>> tables_with_foreign_keys(core::Connection& db) {
  auto st = db.prepare(
      "SELECT name FROM sqlite_master m WHERE type='table' AND EXISTS(SELECT 1 FROM pragma_foreign_key_list(m.name)) "
      "ORDER BY name");
  if (!st) return std::nullopt;
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::nullopt;
    if (!*row) return out;
    out.push_back(st->column_text(0));
  }
}

bool balances_ok(core::Connection& db, std::uint64_t version, const std::string* invoices) {
  // The view's form of version 3 onwards; a version-2 file (payments without reversals) is
  // asked through its own view.
  auto any = invoices != nullptr && version >= 3
                 ? query_has_row(db, kScopedNegativeBalance, invoices)
                 : query_has_row(db, version >= 3 ? kNegativeBalance
                                                  : "SELECT 1 FROM invoice_balances WHERE balance_cents<0");
  return any && !*any;
}

// 17. Payment label snapshots and the commercial settings. With `payments` (a JSON array of
// ids), only those payments can have lost their snapshot: the ones a change wrote, or whose
// snapshot it wrote or removed.
bool snapshots_and_settings_ok(core::Connection& db, const DomainChecks& checks, const std::string* payments = nullptr) {
  std::optional<bool> missing_snapshot;
  if (payments == nullptr) {
    missing_snapshot = query_bool(db,
                                  "SELECT EXISTS(SELECT 1 FROM payments p LEFT JOIN payment_method_snapshots s ON "
                                  "s.payment_id=p.id WHERE s.payment_id IS NULL)");
  } else if (auto found = core::scalar<bool>(db,
                                             "SELECT EXISTS(SELECT 1 FROM payments p LEFT JOIN payment_method_snapshots "
                                             "s ON s.payment_id=p.id WHERE s.payment_id IS NULL AND p.id IN(SELECT "
                                             "value FROM json_each(?1)))",
                                             {*payments})) {
    missing_snapshot = *found;
  }
  if (!missing_snapshot) return false;
  auto settings = checks.load_commercial_settings(db);
  if (!settings) return false;
  if (*missing_snapshot) return false;
  return is_json_text(*settings, "currency", {"MAD"}) && is_json_text(*settings, "document_language", {"fr", "ar"});
}

bool schema_matches(core::Connection& db, std::uint64_t version, core::Status& failure) {
  auto reference = reference_schema(version);
  if (!reference) {
    failure = core::pass(reference);
    return false;
  }
  auto actual = read_schema_objects(db);
  if (!actual) {
    failure = core::fail("INVALID_BACKUP");
    return false;
  }
  if (*actual != *reference) {
    failure = core::fail("INCOMPATIBLE_DATABASE");
    return false;
  }
  return true;
}

std::optional<std::int64_t> single_int(core::Connection& db, const char* sql) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return std::nullopt;
  return st->column_int64(0);
}


// The whole verification from step 4 on, its long steps run side by side. nullopt when this
// route cannot give the caller's own view, or when the schema differs from the reference (the
// file's own SQL never runs then): the caller's sequential form answers those. Without `content`,
// only the steps that look at how the file is written (verify_database_structure).
std::optional<core::Status> verify_side_by_side(core::Connection& db, const DomainChecks& checks,
                                                std::uint64_t version, std::int64_t min_bytes, SideReading* also,
                                                bool content) {
  if (version < 4) return std::nullopt;
  const auto path = side_by_side_file(db, min_bytes);
  if (!path) return std::nullopt;
  const auto version_before = read_data_version(db);
  if (!version_before) return std::nullopt;
  core::Status schema_failure;
  if (!schema_matches(db, version, schema_failure)) return std::nullopt;

  using Step = std::function<core::Status(core::Connection&)>;
  const auto as_status = [](bool ok) { return ok ? core::Status{} : core::fail("INVALID_BACKUP"); };
  // The integrity check in parts that can run at once: the structure of every page (free list
  // and pages no tree reaches included) by the quick check, and each index's agreement with its
  // table by a part of its own. Together they find what the whole check finds; the whole check
  // on a file of years is one long step that nothing else could shorten.
  auto tables = integrity_parts(db);
  if (!tables) return std::nullopt;
  auto with_foreign_keys = tables_with_foreign_keys(db);
  if (!with_foreign_keys) return std::nullopt;
  // The checks of the content first; the page structure, the foreign keys table by table and the
  // index parts after them.
  std::vector<Step> steps;
  if (content) {
    steps.push_back([&](core::Connection& c) { return verify_document_lines(c, version, checks, nullptr); });
    steps.push_back([&](core::Connection& c) { return as_status(balances_ok(c, version, nullptr)); });
  }
  // A check in parts takes consecutive steps, so the first failing step among them is the
  // first failing part.
  const auto add_parts = [&](const DomainChecks::Parts& parts, bool as_backup) {
    for (std::size_t k = 0; k < parts.count; ++k) {
      steps.push_back([&parts, k, as_backup, &as_status](core::Connection& c) {
        auto s = parts.run(c, k);
        return as_backup ? as_status(bool(s)) : s;
      });
    }
  };
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t rounding_step = kNone;
  std::size_t logos_step = kNone;
  if (content) {
    add_parts(checks.credit_note_parts, false);
    if (version >= 5) {
      steps.push_back([&](core::Connection& c) { return as_status(bool(checks.verify_sales_data(c))); });
    }
    if (version >= 7) {
      steps.push_back([&](core::Connection& c) { return as_status(bool(checks.verify_delivery_records(c))); });
    }
    if (version >= 8) add_parts(checks.delivery_invoice_ledger_parts, true);
    // The delivery-invoice check's last part, the rounding of every claimed order line, is the
    // longest content step on a file of years (3.3 s of 3.8 at scale 1 when it was taken in turn).
    if (version >= 8) rounding_step = steps.size() - 1;
    steps.push_back([&](core::Connection& c) { return as_status(snapshots_and_settings_ok(c, checks)); });
    // Read beside the others like a content step, answered in its own place after the
    // administrator role.
    if (version >= 11) {
      logos_step = steps.size();
      steps.push_back([](core::Connection& c) { return verify_company_logos(c); });
    }
  }
  const std::size_t structure_from = steps.size();
  steps.push_back([&](core::Connection& c) { return as_status(pragma_ok(c, "PRAGMA quick_check")); });
  if (content) {
    for (const auto& table : *with_foreign_keys) {
      steps.push_back([&](core::Connection& c) { return as_status(foreign_keys_of_table_ok(c, table)); });
    }
  }
  const std::size_t integrity_from = steps.size();
  for (const auto& table : *tables) {
    steps.push_back([&](core::Connection& c) { return as_status(integrity_part_ok(c, table)); });
  }
  // Taken longest first, so that the longest step is not the last to start: the biggest index
  // part, the rounding, then the other checks of the content, then the page structure and
  // foreign keys, then the other parts.
  std::vector<std::size_t> order;
  if (!tables->empty()) order.push_back(integrity_from);
  if (rounding_step < integrity_from) order.push_back(rounding_step);
  for (std::size_t i = 0; i < integrity_from; ++i) {
    if (i != rounding_step) order.push_back(i);
  }
  for (std::size_t i = integrity_from + 1; i < steps.size(); ++i) order.push_back(i);
  // The reading beside the verification last: its parts fill the readers' time once every step
  // of the verification has been taken. Their answers are their own.
  const std::size_t also_parts = also != nullptr && content ? also->plan(db) : 0;
  for (std::size_t k = 0; k < also_parts; ++k) {
    order.push_back(steps.size());
    steps.push_back([also, k](core::Connection& c) {
      also->run(c, k);
      return core::Status{};
    });
  }

  const unsigned threads =
      std::clamp<unsigned>(core::usable_cores(), 1u, static_cast<unsigned>(steps.size()));
  if (threads < 2) return std::nullopt;
  auto opened = open_side_readers(*path, threads);
  if (!opened) return std::nullopt;
  std::vector<core::Connection>& readers = *opened;
  // The checks of the whole file come back to the same index and table pages many times (the
  // delivery-invoice check looks lines up by document, the integrity parts walk every index),
  // and a reader's default cache of 2 MiB lets most of them go again: on the five-year reference
  // data on two cores, the kernel copying those pages back into the readers was a third of a
  // start's processor time. The readers share one budget, so that more readers take no more.
  constexpr std::int64_t kReadersCacheKiB = 64 * 1024;
  const std::int64_t per_reader = std::max<std::int64_t>(8 * 1024, kReadersCacheKiB / threads);
  const bool mapped = threads <= kMostMappingReaders && reads_through_map(db);
  for (auto& reader : readers) {
    if (!reader.exec("PRAGMA cache_size=-" + std::to_string(per_reader))) return std::nullopt;
    if (mapped && !read_through_map(reader)) return std::nullopt;
  }
  // No commit between the caller's reads and the last reader's snapshot.
  const auto version_after = read_data_version(db);
  if (!version_after || *version_after != *version_before) return std::nullopt;

  std::vector<core::Status> results(steps.size());
  core::run_on_readers(readers, order.size(), [&](core::Connection& c, std::size_t k) {
    const std::size_t i = order[k];
    try {
      results[i] = steps[i](c);
    } catch (...) {
      results[i] = core::fail("STORAGE_ERROR");
    }
  });

  if (also != nullptr && content) {
    // The readers saw the content the caller's connection had when they opened: its own changes
    // since (none) and the commits of others (none, or data_version now differs) are told by
    // this mark.
    auto schema = single_int(db, "PRAGMA schema_version");
    if (schema) also->finish(ContentMark{*version_before, sqlite3_total_changes64(db.get()), *schema});
  }
  // The answers in the order the sequential form meets them: the integrity, the foreign keys
  // (both parted, each "INVALID_BACKUP" whichever part fails), then steps 8 and the logos
  // between the foreign keys and the document lines.
  for (std::size_t i = structure_from; i < results.size(); ++i) {
    if (!results[i]) return core::fail("INVALID_BACKUP");
  }
  for (const auto& part : *tables) {
    if (!integrity_part_agrees(part)) return core::fail("INVALID_BACKUP");
  }
  auto admin = query_bool(db, "SELECT EXISTS(SELECT 1 FROM roles WHERE id='admin' AND name='Administrator' AND active=1)");
  if (!admin || !*admin) return core::fail("INVALID_BACKUP");
  if (logos_step != kNone && !results[logos_step]) return results[logos_step];
  for (std::size_t i = 0; i < structure_from; ++i) {
    if (i != logos_step && !results[i]) return results[i];
  }
  return core::Status{};
}

core::Status verify_database_impl(core::Connection& db, const DomainChecks& checks, const ScopedDomainChecks* scoped,
                                  const ChangeScope* scope, std::int64_t parallel_bytes = -1,
                                  SideReading* also = nullptr, bool content = true) {
  const auto incompatible = [] { return core::fail("INCOMPATIBLE_DATABASE"); };
  const auto invalid = [] { return core::fail("INVALID_BACKUP"); };

  // Nothing of the file's schema may run before it has been compared with the reference: the
  // identity is read only from a real table, never through a view standing in for it.
  auto identity_is_table =
      query_bool(db, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='product_identity' AND type='table')");
  if (!identity_is_table || !*identity_is_table) return incompatible();

  // 1. Identity row.
  std::string product;
  std::uint64_t version = 0;
  {
    auto st = db.prepare("SELECT product,schema_version FROM product_identity WHERE singleton=1");
    if (!st) return incompatible();
    auto row = st->step();
    if (!row || !*row) return incompatible();
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_INTEGER) return incompatible();
    product = st->column_text(0);
    std::int64_t v = st->column_int64(1);
    if (v < 0) return incompatible();
    version = static_cast<std::uint64_t>(v);
  }
  // 2. Application id.
  std::int64_t application_id = 0;
  {
    auto st = db.prepare("PRAGMA application_id");
    if (!st) return invalid();
    auto row = st->step();
    if (!row || !*row || st->column_type(0) != SQLITE_INTEGER) return invalid();
    application_id = st->column_int64(0);
  }
  // 3. This system's file, at a version this release knows.
  if (product != kProductCode || version < 1 || version > kLatestSchemaVersion || application_id != kApplicationId) {
    return incompatible();
  }
  if (scope == nullptr && parallel_bytes >= 0) {
    if (auto answer = verify_side_by_side(db, checks, version, parallel_bytes, also, content)) return *answer;
  }
  // 4. Integrity.
  if (scope == nullptr && !integrity_ok(db)) return invalid();
  // 5. Foreign keys.
  if (scope == nullptr && content && !foreign_keys_ok(db)) return invalid();
  // 6. and 7. The schema, object by object, against the replay of scripts 1..v.
  if (core::Status failure; !schema_matches(db, version, failure)) return failure;
  // 8. The administrator role as seeded.
  {
    auto admin = query_bool(db, "SELECT EXISTS(SELECT 1 FROM roles WHERE id='admin' AND name='Administrator' AND active=1)");
    if (!admin || !*admin) return invalid();
  }
  if (!content) return {};
  if (version >= 11) {
    if (auto logos = verify_company_logos(db, scope); !logos) return logos;
  }
  if (version == 1) return {};

  // The documents and invoices the scope can have changed the amounts of.
  std::string documents, invoices;
  if (scope != nullptr) {
    std::set<std::string> ids;
    for (const auto& [table, column] : {std::pair{"commercial_documents", "id"},
                                        std::pair{"commercial_document_lines", "document_id"},
                                        std::pair{"delivery_rounding_policies", "invoice_id"}}) {
      if (const auto* values = scope->texts(table, column)) ids.insert(values->begin(), values->end());
    }
    documents = json_array_text(ids);
    std::set<std::string> credited, payments;
    for (const auto& [table, column, into] :
         {std::tuple{"commercial_documents", "source_invoice_id", &credited}, std::tuple{"payments", "invoice_id", &credited},
          std::tuple{"payments", "id", &payments}, std::tuple{"payment_reversals", "payment_id", &payments}}) {
      if (const auto* values = scope->texts(table, column)) into->insert(values->begin(), values->end());
    }
    auto st = db.prepare(kInvoicesOfScope);
    if (!st) return core::pass_db(st);
    const std::string credited_text = json_array_text(credited), payments_text = json_array_text(payments);
    if (!st->bind(1, std::string_view(documents)) || !st->bind(2, std::string_view(credited_text)) ||
        !st->bind(3, std::string_view(payments_text))) {
      return core::fail("STORAGE_ERROR");
    }
    auto row = st->step();
    if (!row || !*row) return core::fail("STORAGE_ERROR");
    invoices = st->column_text(0);
  }

  // 10. Every document line recomputed.
  if (auto lines = verify_document_lines(db, version, checks, scope != nullptr ? &documents : nullptr); !lines) {
    return lines;
  }
  // 11. No negative balance: the rows of invoice_balances, asked so that the credited sums are
  // added up once for all invoices. The view sums them per invoice by scanning every validated
  // credit note, and a credit's source_invoice_id lies behind its two snapshots (the company's
  // holds the logo), so that scan reads every credit note whole once per invoice.
  if (!balances_ok(db, version, scope != nullptr ? &invoices : nullptr)) return invalid();
  if (version == 2) return {};

  // 13. Credit notes; their code is passed on as it is.
  // Each domain check in its scoped form when the caller has a scope and the check has one.
  const auto run = [&](DomainChecks::Check whole, ScopedCheck ScopedDomainChecks::*form) {
    if (scope != nullptr && scoped->*form != nullptr) return (scoped->*form)(db, *scope);
    return whole(db);
  };
  if (auto credits = run(checks.verify_credit_notes, &ScopedDomainChecks::verify_credit_notes); !credits) {
    return credits;
  }
  if (version == 3) return {};

  if (version >= 5) {
    // 15. and 16. Sales orders, delivery notes and invoicing from them.
    if (!run(checks.verify_sales_data, &ScopedDomainChecks::verify_sales_data)) return invalid();
    if (version >= 7 && !run(checks.verify_delivery_records, &ScopedDomainChecks::verify_delivery_records)) {
      return invalid();
    }
    if (version >= 8 &&
        !run(checks.check_delivery_invoice_ledger, &ScopedDomainChecks::check_delivery_invoice_ledger)) {
      return invalid();
    }
  }

  std::string payments;
  if (scope != nullptr) {
    std::set<std::string> ids;
    for (const auto& [table, column] :
         {std::pair{"payments", "id"}, std::pair{"payment_method_snapshots", "payment_id"}}) {
      if (const auto* values = scope->texts(table, column)) ids.insert(values->begin(), values->end());
    }
    payments = json_array_text(ids);
  }
  if (!snapshots_and_settings_ok(db, checks, scope != nullptr ? &payments : nullptr)) return invalid();
  return {};
}

}  // namespace

std::optional<std::int64_t> read_data_version(core::Connection& db) { return single_int(db, "PRAGMA data_version"); }

core::Result<std::optional<RowidBounds>> rowid_bounds(core::Connection& db, const std::string& table) {
  const std::string quoted = "\"" + table + "\"";
  auto st = db.prepare_cached("SELECT (SELECT rowid FROM " + quoted + " ORDER BY rowid LIMIT 1),(SELECT rowid FROM " +
                              quoted + " ORDER BY rowid DESC LIMIT 1)");
  if (!st) return core::pass_db(st);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row || st->column_type(0) != SQLITE_INTEGER || st->column_type(1) != SQLITE_INTEGER) {
    return std::optional<RowidBounds>{};
  }
  return std::optional<RowidBounds>{RowidBounds{st->column_int64(0), st->column_int64(1)}};
}

namespace {

// Starts the reader's read transaction, reading the schema so that its snapshot is taken now.
bool begin_side_reading(core::Connection& reader) {
  return reader.exec("BEGIN") && single_int(reader, "SELECT count(*) FROM sqlite_master").has_value();
}

// As many readers as a reading side by side takes at most (one per core, up to eight): more kept
// open would only hold memory.
constexpr std::size_t kKeptReaders = 8;

}  // namespace

std::optional<std::vector<core::Connection>> open_side_readers(const std::string& path, unsigned count) {
  std::vector<core::Connection> out;
  for (unsigned i = 0; i < count; ++i) {
    // Each reader is used by one thread at a time, so it goes without SQLite's own mutex, which
    // every column read would otherwise take and release.
    auto c = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (!c) return std::nullopt;
    if (!harden_connection(*c)) return std::nullopt;
    if (sqlite3_busy_timeout(c->get(), 2000) != SQLITE_OK) return std::nullopt;
    // Read through system calls into the connection's own small cache, not through a map (the
    // verification maps its own readers when they are few, see kMostMappingReaders): the readers
    // are many, and every page a map shows must first be entered in the process's page
    // tables, one fault at a time; SQLite drops a reader's map whenever another connection has
    // committed, so a kept reader would enter them again. Those faults do not run side by side:
    // eight readers mapping the file took 2.1 s to touch it where one took 0.38 s, while eight
    // reading it by system calls took 0.49 s.
    if (!c->exec("PRAGMA query_only=1")) return std::nullopt;
    if (!begin_side_reading(*c)) return std::nullopt;
    out.push_back(std::move(*c));
  }
  return out;
}

SideReaders::~SideReaders() {
  if (owner_ == nullptr) return;
  std::vector<core::Connection>& kept = owner_->kept_readers();
  for (core::Connection& reader : readers_) {
    if (!reader || kept.size() >= kKeptReaders) continue;
    // A reader still inside its transaction would hold its snapshot and keep the file's log from
    // being checkpointed past it.
    if (reader.in_transaction() && !reader.exec("ROLLBACK")) continue;
    if (sqlite3_txn_state(reader.get(), nullptr) != SQLITE_TXN_NONE) continue;
    kept.push_back(std::move(reader));
  }
}

std::optional<SideReaders> lend_side_readers(core::Connection& owner, const std::string& path, unsigned count) {
  std::vector<core::Connection>& kept = owner.kept_readers();
  std::vector<core::Connection> lent;
  while (lent.size() < count && !kept.empty()) {
    core::Connection reader = std::move(kept.back());
    kept.pop_back();
    // One that cannot start reading is closed here; a new one takes its place.
    if (begin_side_reading(reader)) lent.push_back(std::move(reader));
  }
  SideReaders readers(owner, std::move(lent));
  if (readers.size() < count) {
    auto opened = open_side_readers(path, count - static_cast<unsigned>(readers.size()));
    if (!opened) return std::nullopt;
    for (core::Connection& reader : *opened) readers.all().push_back(std::move(reader));
  }
  return readers;
}

std::optional<std::string> side_by_side_file(core::Connection& db, std::int64_t min_bytes, bool open_rows_known) {
  if (!open_rows_known && sqlite3_txn_state(db.get(), nullptr) != SQLITE_TXN_NONE) return std::nullopt;
  const char* file = sqlite3_db_filename(db.get(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  auto temp_objects = single_int(db, "SELECT count(*) FROM temp.sqlite_master");
  if (!temp_objects || *temp_objects != 0) return std::nullopt;
  auto pages = single_int(db, "PRAGMA page_count");
  auto page_size = single_int(db, "PRAGMA page_size");
  if (!pages || !page_size || *pages * *page_size < min_bytes) return std::nullopt;
  return std::string(file);
}

std::optional<SideReaders> readers_beside(core::Connection& db, unsigned count, std::int64_t min_bytes,
                                          bool open_rows_known) {
  if (count == 0) return std::nullopt;
  const auto path = side_by_side_file(db, min_bytes, open_rows_known);
  if (!path) return std::nullopt;
  const auto version_before = read_data_version(db);
  if (!version_before) return std::nullopt;
  auto readers = lend_side_readers(db, *path, count);
  if (!readers) return std::nullopt;
  // No commit between the caller's reads and the last reader's snapshot.
  const auto version_after = read_data_version(db);
  if (!version_after || *version_after != *version_before) return std::nullopt;
  return readers;
}

core::Status verify_database(core::Connection& db, const DomainChecks& checks) {
  return verify_database_impl(db, checks, nullptr, nullptr, kSideBySideBytes);
}

core::Status verify_database(core::Connection& db, const DomainChecks& checks, SideReading* also) {
  return verify_database_impl(db, checks, nullptr, nullptr, kSideBySideBytes, also);
}

core::Status verify_database(core::Connection& db, const DomainChecks& checks, VerifyRoute route) {
  return verify_database(db, checks, route, nullptr);
}

core::Status verify_database(core::Connection& db, const DomainChecks& checks, VerifyRoute route, SideReading* also) {
  return verify_database_impl(db, checks, nullptr, nullptr, route == VerifyRoute::one_connection ? -1 : 0, also);
}

core::Status verify_database_scoped(core::Connection& db, const DomainChecks& checks,
                                    const ScopedDomainChecks& scoped, const ChangeScope& scope) {
  return verify_database_impl(db, checks, &scoped, &scope);
}

core::Status verify_database_structure(core::Connection& db) {
  // No data rule runs, so none is given.
  static const DomainChecks kNoDataRules({}, {}, {}, {}, {}, {});
  return verify_database_impl(db, kNoDataRules, nullptr, nullptr, kSideBySideBytes, nullptr, false);
}

}  // namespace quillance::database
