// Financial facts: which reading answers (the whole scan, ranges side by side on readers of their
// own, or the records a change touched), the facts the ledger's events carry, and the comparison
// of the two. Reading the rows themselves is fact_reading.cpp's.
#include "recovery/facts.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "database/database.hpp"
#include "core/requests.hpp"
#include "core/row_reader.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/fact_reading.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {


// ---------------------------------------------------------------------------------------------
// Canonical JSON of a free evidence value: keys in byte order at every depth.

bool write_canonical(const ordered_json& v, CanonicalWriter& w, std::string& out) {
  switch (v.type()) {
    case ordered_json::value_t::null: w.null(); return true;
    case ordered_json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return true;
    case ordered_json::value_t::number_integer: w.integer(v.get<std::int64_t>()); return true;
    case ordered_json::value_t::number_unsigned: out.append(std::to_string(v.get<std::uint64_t>())); return true;
    case ordered_json::value_t::string: return w.string(v.get_ref<const std::string&>());
    case ordered_json::value_t::array: {
      w.raw('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) w.raw(',');
        first = false;
        if (!write_canonical(e, w, out)) return false;
      }
      w.raw(']');
      return true;
    }
    case ordered_json::value_t::object: {
      std::vector<const std::pair<const std::string, ordered_json>*> members;
      members.reserve(v.size());
      for (const auto& m : v.get_ref<const ordered_json::object_t&>()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      w.raw('{');
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        // A key given twice has one canonical member: the later one, as a row object keeps it.
        if (i + 1 < members.size() && members[i]->first == members[i + 1]->first) continue;
        if (!first) w.raw(',');
        first = false;
        if (!w.string(members[i]->first)) return false;
        w.raw(':');
        if (!write_canonical(members[i]->second, w, out)) return false;
      }
      w.raw('}');
      return true;
    }
    default:
      // A floating-point number or binary data has no canonical form in the evidence.
      return false;
  }
}


// The passes cut into rowid ranges of the driving tables (documents, payments, reversals), so
// that ranges can be read side by side on connections that see what the caller's sees.
std::optional<std::vector<FactPart>> plan_fact_parts(core::Connection& db, unsigned threads) {
  std::vector<FactPart> parts;
  const std::pair<const char*, unsigned> passes[] = {
      {"commercial_documents", threads},
      {"payments", std::max(1u, threads / 2)},
      {"payment_reversals", 1u},
  };
  for (int pass = 0; pass < 3; ++pass) {
    auto bounds = database::rowid_bounds(db, passes[pass].first);
    if (!bounds) return std::nullopt;
    if (!*bounds) continue;  // empty
    const core::i128 low = (*bounds)->low, high = (*bounds)->high;
    const core::i128 cuts = passes[pass].second;
    const core::i128 span = (high - low) / cuts + 1;
    for (core::i128 from = low; from <= high; from += span) {
      parts.push_back(FactPart{pass, static_cast<std::int64_t>(from),
                               static_cast<std::int64_t>(std::min(from + span - 1, high)), {}, false});
    }
  }
  return parts;
}


// The parts' facts in fact order: what the scan gives when every part read cleanly; a part that
// met any failure hands the answer to the ordered reading on the caller's connection, as the
// scan does.
core::Result<std::vector<Fact>> join_fact_parts(core::Connection& db, std::vector<FactPart>& parts) {
  std::vector<Fact> facts;
  // Where each part's facts begin and, last, where they end: each part came sorted from its
  // reader, and neighbouring runs are merged until one is left. With no two facts of one kind
  // and id (sorted_in_fact_order sends any other file to the ordered reading) this is the one
  // order a sort of all the facts gives.
  std::vector<std::size_t> runs{0};
  std::size_t total = 0;
  for (const FactPart& part : parts) {
    if (!part.ok) return collect_ordered(db, nullptr);
    total += part.facts.size();
  }
  facts.reserve(total);
  for (FactPart& part : parts) {
    std::move(part.facts.begin(), part.facts.end(), std::back_inserter(facts));
    runs.push_back(facts.size());
  }
  while (runs.size() > 2) {
    std::vector<std::size_t> merged{0};
    for (std::size_t i = 0; i + 1 < runs.size(); i += 2) {
      const auto at = [&](std::size_t k) { return facts.begin() + static_cast<std::ptrdiff_t>(runs[k]); };
      if (i + 2 < runs.size()) {
        std::inplace_merge(at(i), at(i + 1), at(i + 2), fact_less);
        merged.push_back(runs[i + 2]);
      } else {
        merged.push_back(runs[i + 1]);
      }
    }
    runs = std::move(merged);
  }
  return sorted_in_fact_order(db, std::move(facts));
}

// The parts read on readers of their own. nullopt when the readers cannot be had: the caller
// scans alone.
std::optional<core::Result<std::vector<Fact>>> collect_side_by_side(core::Connection& db, unsigned threads,
                                                                    std::int64_t min_file_bytes) {
  if (threads < 2 || !database::side_by_side_file(db, min_file_bytes, false)) return std::nullopt;
  auto parts = plan_fact_parts(db, threads);
  if (!parts) return std::nullopt;
  auto readers = database::readers_beside(
      db, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(parts->size(), 1))), min_file_bytes);
  if (!readers) return std::nullopt;

  core::run_on_readers(readers->all(), parts->size(),
                       [&](core::Connection& conn, std::size_t k) { read_fact_part(conn, (*parts)[k]); });
  return join_fact_parts(db, *parts);
}


// ---------------------------------------------------------------------------------------------
// The records a change touched.

core::Status add_texts(core::Connection& db, std::string_view sql, const std::string& param, std::set<std::string>& into) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::fail(kStorage);
  if (!st->bind_all({param})) return core::fail(kStorage);
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) return {};
    if (st->column_type(0) == SQLITE_TEXT) into.insert(st->column_text(0));
  }
}

void add_scope_texts(const database::ChangeScope& scope, std::string_view table, std::string_view column,
                     std::set<std::string>& into) {
  if (const auto* values = scope.texts(table, column)) into.insert(values->begin(), values->end());
}

// The column of the rows a change left in place, by rowid: a value too long to be a key in the
// change set is still read back from the row.
core::Status add_rowid_values(core::Connection& db, const database::ChangeScope& scope, std::string_view table,
                              const char* sql, std::set<std::string>& into) {
  const auto* rowids = scope.rowids(table);
  if (rowids == nullptr || rowids->empty()) return {};
  return add_texts(db, sql, database::json_array_text(*rowids), into);
}

}  // namespace

bool fact_less(const Fact& a, const Fact& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.id < b.id;
}

core::Result<Fact> make_fact(std::string kind, std::string id, std::optional<std::string> number, std::string state,
                             std::optional<std::string> state_time, const ordered_json& evidence) {
  std::string bytes;
  CanonicalWriter w(bytes);
  bool written = false;
  try {
    written = write_canonical(evidence, w, bytes);
  } catch (...) {
    written = false;
  }
  if (!written) return core::fail(kStorage);
  return Fact{std::move(kind), std::move(id), std::move(number), std::move(state), std::move(state_time),
              core::sha256_hex(bytes)};
}

core::Result<std::vector<Fact>> collect_financial_facts(core::Connection& db) {
  // A file of years is read in ranges side by side; a small one alone, where the readers' opening
  // would cost more than it saves.
  constexpr std::int64_t kSideBySideBytes = 16 << 20;
  if (auto facts = collect_side_by_side(db, core::usable_cores(), kSideBySideBytes)) return *facts;
  return collect_whole(db);
}

core::Result<std::vector<Fact>> collect_financial_facts_side_by_side(core::Connection& db, unsigned threads) {
  if (auto facts = collect_side_by_side(db, threads, 0)) return *facts;
  return core::fail("STORAGE_ERROR");
}

std::size_t FactsAhead::plan(core::Connection& db) {
  // Four times as many parts as readers: these are the verification's last tasks, and the
  // readers finish together only when no part is left that one reader takes alone to the end
  // (with one part per reader, the payments' single part ran half a second alone on the
  // reference data; with two, the last one still ran a quarter of a second alone).
  auto parts = plan_fact_parts(db, 4 * std::max(2u, core::usable_cores()));
  drop();
  if (parts) parts_ = std::move(*parts);
  // The first part is the validated history, read in one statement per table: taken first, it
  // never runs alone at the end.
  return parts_.size() + 1;
}

void FactsAhead::run(core::Connection& reader, std::size_t part) {
  if (part == 0) {
    held_ = read_held_history(reader);
  } else if (part - 1 < parts_.size()) {
    read_fact_part(reader, parts_[part - 1]);
  }
}

void FactsAhead::finish(const database::ContentMark& read) { read_ = read; }

void FactsAhead::drop() {
  read_.reset();
  parts_.clear();
  vouched_.reset();
  held_.reset();
}

bool FactsAhead::still_read(core::Connection& db) {
  if (!read_) return false;
  auto now = database::read_content_mark(db);
  if (now && *now == *read_) return true;
  drop();
  return false;
}

const HeldHistory* FactsAhead::held(core::Connection& db) { return still_read(db) ? held_.get() : nullptr; }

std::optional<core::Result<std::vector<Fact>>> FactsAhead::take(core::Connection& db) {
  if (!still_read(db)) return std::nullopt;
  std::optional<core::Result<std::vector<Fact>>> facts;
  if (vouched_) {
    facts = std::move(*vouched_);
  } else {
    facts = join_fact_parts(db, parts_);
  }
  drop();
  return facts;
}

void FactsAhead::vouch(std::vector<Fact> facts, std::shared_ptr<const HeldHistory> held,
                       const database::ContentMark& now) {
  drop();
  vouched_ = std::move(facts);
  held_ = std::move(held);
  read_ = now;
}

core::Result<std::vector<Fact>> collect_financial_facts_of(core::Connection& db, const FactKeys& keys) {
  if (keys.empty()) return std::vector<Fact>{};
  return collect_ordered(db, &keys);
}

core::Result<FactKeys> fact_keys_touched(core::Connection& db, const database::ChangeScope& scope) {
  FactKeys keys;
  std::set<std::string> changed_documents, entities, changed_payments, reversal_payments;

  add_scope_texts(scope, "commercial_documents", "id", changed_documents);
  add_scope_texts(scope, "commercial_document_lines", "document_id", changed_documents);
  add_scope_texts(scope, "audit_logs", "entity_id", entities);
  add_scope_texts(scope, "financial_requests", "entity_id", entities);
  add_scope_texts(scope, "payments", "id", changed_payments);
  add_scope_texts(scope, "payment_method_snapshots", "payment_id", changed_payments);
  add_scope_texts(scope, "payment_reversals", "id", keys.reversals);
  add_scope_texts(scope, "payment_reversals", "payment_id", reversal_payments);

  struct ByRowid {
    const char* table;
    const char* sql;
    std::set<std::string>& into;
  };
  const ByRowid by_rowid[] = {
      {"commercial_documents", "SELECT id FROM commercial_documents WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_documents},
      {"commercial_document_lines",
       "SELECT document_id FROM commercial_document_lines WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_documents},
      {"audit_logs", "SELECT entity_id FROM audit_logs WHERE rowid IN (SELECT value FROM json_each(?1))", entities},
      {"financial_requests", "SELECT entity_id FROM financial_requests WHERE rowid IN (SELECT value FROM json_each(?1))",
       entities},
      {"payments", "SELECT id FROM payments WHERE rowid IN (SELECT value FROM json_each(?1))", changed_payments},
      {"payment_method_snapshots",
       "SELECT payment_id FROM payment_method_snapshots WHERE rowid IN (SELECT value FROM json_each(?1))",
       changed_payments},
      {"payment_reversals", "SELECT id FROM payment_reversals WHERE rowid IN (SELECT value FROM json_each(?1))",
       keys.reversals},
      {"payment_reversals", "SELECT payment_id FROM payment_reversals WHERE rowid IN (SELECT value FROM json_each(?1))",
       reversal_payments},
  };
  for (const auto& r : by_rowid) {
    if (auto s = add_rowid_values(db, scope, r.table, r.sql, r.into); !s) return std::unexpected(s.error());
  }

  // A document's evidence holds its source's row and lines: the documents made from a changed
  // one change with it.
  keys.documents = changed_documents;
  if (!changed_documents.empty()) {
    if (auto s = add_texts(db,
                           "SELECT id FROM commercial_documents WHERE source_devis_id IN (SELECT value FROM json_each(?1)) "
                           "UNION SELECT id FROM commercial_documents WHERE source_invoice_id IN "
                           "(SELECT value FROM json_each(?1))",
                           keys_json(changed_documents), keys.documents);
        !s) {
      return std::unexpected(s.error());
    }
  }
  // Audit and request rows name their record by entity_id alone: a document, a payment, or the
  // payment whose reversals read them.
  keys.payments = changed_payments;
  if (!entities.empty()) {
    const std::string e = keys_json(entities);
    if (auto s = add_texts(db, "SELECT id FROM commercial_documents WHERE id IN (SELECT value FROM json_each(?1))", e,
                           keys.documents);
        !s) {
      return std::unexpected(s.error());
    }
    if (auto s = add_texts(db, "SELECT id FROM payments WHERE id IN (SELECT value FROM json_each(?1))", e, keys.payments);
        !s) {
      return std::unexpected(s.error());
    }
    reversal_payments.insert(entities.begin(), entities.end());
  }
  // A reversal's labels and evidence are its payment's: a changed snapshot reaches it too.
  reversal_payments.insert(changed_payments.begin(), changed_payments.end());
  if (!reversal_payments.empty()) {
    if (auto s = add_texts(db, "SELECT id FROM payment_reversals WHERE payment_id IN (SELECT value FROM json_each(?1))",
                           keys_json(reversal_payments), keys.reversals);
        !s) {
      return std::unexpected(s.error());
    }
  }
  return keys;
}

core::Result<std::vector<Fact>> collect_ledger_facts(const std::vector<ChainEntry>& entries) {
  std::map<std::pair<std::string, std::string>, const Fact*> seen;
  for (const auto& entry : entries) {
    if (entry.event.stage != kStageFinancialCompleted) continue;
    for (const auto& fact : entry.event.financial) {
      if (!seen.emplace(std::make_pair(fact.kind, fact.id), &fact).second) return core::fail("RECOVERY_CHAIN_INVALID");
    }
  }
  std::vector<Fact> facts;
  facts.reserve(seen.size());
  for (const auto& [key, fact] : seen) facts.push_back(*fact);
  return facts;
}

core::Status check_financial_history(core::Connection& db, const std::vector<Fact>& ledger_facts) {
  auto database_facts = collect_financial_facts(db);
  if (!database_facts) return std::unexpected(database_facts.error());
  const auto& mine = *database_facts;
  if (mine.size() == ledger_facts.size() && std::equal(mine.begin(), mine.end(), ledger_facts.begin(), facts_equal)) {
    return {};
  }
  // Is some database record absent from the ledger? Both lists in fact order: one merge.
  std::vector<const Fact*> ledger;
  ledger.reserve(ledger_facts.size());
  for (const auto& f : ledger_facts) ledger.push_back(&f);
  auto less = [](const Fact* a, const Fact* b) { return fact_less(*a, *b); };
  if (!std::is_sorted(ledger.begin(), ledger.end(), less)) std::sort(ledger.begin(), ledger.end(), less);
  std::size_t j = 0;
  for (const auto& f : mine) {
    while (j < ledger.size() && fact_less(*ledger[j], f)) ++j;
    if (j == ledger.size() || fact_less(f, *ledger[j])) return core::fail("RECOVERY_FINANCIAL_HISTORY_UNRECONCILED");
  }
  return core::fail("RECOVERY_FINANCIAL_HISTORY_CONFLICT");
}

core::Status check_restore_facts(core::Connection& live, core::Connection& staged) {
  auto a = collect_financial_facts(live);
  if (!a) return std::unexpected(a.error());
  auto b = collect_financial_facts(staged);
  if (!b) return std::unexpected(b.error());
  if (a->size() != b->size() || !std::equal(a->begin(), a->end(), b->begin(), facts_equal)) {
    return core::fail("RESTORE_FINANCIAL_HISTORY_CONFLICT");
  }
  return {};
}

}  // namespace quillance::recovery
