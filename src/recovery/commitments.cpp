/*
 * Reads delivery ownership out of the database and the ledger as lists of commitments, and checks
 * that the database holds what such a list states. Collecting merges two ordered queries into one
 * commitment per validated batch. Checking takes each commitment in list order: first its form
 * against the entries before it, then the database rows of its invoice, and at the end the count
 * of validated batches. The rows come either from one bulk reading of all invoices or from queries
 * per commitment, and both ways end in the same judgement, so that they answer alike.
 */
#include "recovery/commitments.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "platform/verified_open.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {


using Pair = std::pair<std::string, std::string>;

// The view points into SQLite's own buffer and holds until the statement is stepped or reset, so
// callers compare it at once or copy it. The text is fetched before its byte count, which makes
// the count that of the UTF-8 form. NULL gives an empty view, like an empty text; callers that
// must tell them apart look at the column type.
std::string_view raw_text(const core::Statement& st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i))) : std::string_view();
}

core::Error db_error(const core::DbFailure& f) { return core::map_storage_error(f); }

// ---------------------------------------------------------------------------------------------
// Reading the commitments the database holds: the validated batches and all their links, two
// streams in invoice order, put together by a merge.

constexpr const char* kBatches =
    "SELECT b.invoice_id,b.source_digest FROM invoice_delivery_batches b WHERE b.state='validated' ORDER BY b.invoice_id";
// SQLite keeps the table order of a CROSS JOIN, so batches stay the outer loop. Column 0 is the
// batch's invoice id, by which the merge matches; column 2 is the id the link itself holds and
// becomes the owner in the pair. The order by invoice must be that of the batches query, or the
// merge would pass links by.
constexpr const char* kBatchLinks =
    "SELECT b.invoice_id,l.delivery_id,l.invoice_id FROM invoice_delivery_batches b CROSS JOIN invoice_delivery_links l "
    "ON l.invoice_id=b.invoice_id WHERE b.state='validated' ORDER BY b.invoice_id,l.delivery_id";
// The ids travel as one JSON array in one parameter, so the statement text stays the same for a
// set of any size and the prepared statement can be reused.
constexpr const char* kBatchesKeyed =
    "SELECT b.invoice_id,b.source_digest FROM invoice_delivery_batches b WHERE b.state='validated' "
    "AND b.invoice_id IN (SELECT value FROM json_each(?1)) ORDER BY b.invoice_id";
constexpr const char* kBatchLinksKeyed =
    "SELECT b.invoice_id,l.delivery_id,l.invoice_id FROM invoice_delivery_batches b CROSS JOIN invoice_delivery_links l "
    "ON l.invoice_id=b.invoice_id WHERE b.state='validated' AND b.invoice_id IN (SELECT value FROM json_each(?1)) "
    "ORDER BY b.invoice_id,l.delivery_id";

constexpr const char* kLinksOf =
    "SELECT delivery_id,invoice_id FROM invoice_delivery_links WHERE invoice_id=?1 ORDER BY delivery_id";

// Merges the two streams. With batches A, B and links A/d1, A/d2, B/d3, batch A takes links until
// the key changes to B, and batch B goes on from d3. A batch without links yields a commitment
// with no deliveries. On failure `out` keeps the commitments finished so far, which the caller
// drops.
core::Status collect_into(core::Connection& db, const char* batches_sql, const char* links_sql,
                          const std::vector<core::SqlValue>& params, std::vector<Commitment>& out) {
  auto batches = db.prepare_cached(batches_sql);
  if (!batches) return std::unexpected(db_error(batches.error()));
  auto links = db.prepare_cached(links_sql);
  if (!links) return std::unexpected(db_error(links.error()));
  if (auto b = batches->bind_all(params); !b) return std::unexpected(db_error(b.error()));
  if (auto b = links->bind_all(params); !b) return std::unexpected(db_error(b.error()));

  // From here on `link_row` stands for the next link not yet taken, or for the end of the links;
  // each batch starts where the one before it stopped.
  auto link_row = links->step();
  if (!link_row) return std::unexpected(db_error(link_row.error()));
  core::JsonCell invoice, digest, delivery, owner;
  for (;;) {
    auto row = batches->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (!*row) return {};
    // The two selected columns are all a REAL could fail the reading in.
    if (!core::read_json_cell(*batches, 0, invoice) || !core::read_json_cell(*batches, 1, digest)) {
      return core::fail("STORAGE_ERROR");
    }
    if (!invoice.is_text()) return core::fail(kOwnershipConflict);
    // Links are matched by the raw bytes of the id, not by the sanitised text, under which two
    // different ill-formed ids could look equal.
    const std::string key(raw_text(*batches, 0));
    Commitment c;
    c.invoice_id = invoice.text;
    // An id that is not UTF-8 reads sanitised, and its links are those of the sanitised text, as
    // a reader binding the text it read finds them.
    const bool looked_up = !is_valid_utf8_fast(key);
    while (*link_row && links->column_type(0) == SQLITE_TEXT && raw_text(*links, 0) == key) {
      // The links of an ill-formed id are stepped over without being taken: the stream has to move
      // past them, or the next batch would find a foreign key in front and get no links.
      if (!looked_up) {
        if (!core::read_json_cell(*links, 1, delivery) || !core::read_json_cell(*links, 2, owner)) {
          return core::fail("STORAGE_ERROR");
        }
        if (!delivery.is_text() || !owner.is_text()) return core::fail(kOwnershipConflict);
        c.deliveries.emplace_back(delivery.text, owner.text);
      }
      link_row = links->step();
      if (!link_row) return std::unexpected(db_error(link_row.error()));
    }
    if (looked_up) {
      auto rows = core::query_json(db, kLinksOf, {c.invoice_id});
      if (!rows) return std::unexpected(rows.error());
      for (const auto& r : *rows) {
        if (!r["delivery_id"].is_string() || !r["invoice_id"].is_string()) return core::fail(kOwnershipConflict);
        c.deliveries.emplace_back(r["delivery_id"].get<std::string>(), r["invoice_id"].get<std::string>());
      }
    }
    // Tested after the links, which fixes the answer when both are bad: an unreadable link gives
    // STORAGE_ERROR even if the digest is not a text.
    if (!digest.is_text()) return core::fail(kOwnershipConflict);
    c.source_digest = digest.text;
    out.push_back(std::move(c));
  }
}

// A failure inside one batch's reading comes after a failure of reading the batches at all.
core::Result<std::vector<Commitment>> collect(core::Connection& db, const char* batches_sql, const char* links_sql,
                                              const std::vector<core::SqlValue>& params) {
  std::vector<Commitment> out;
  auto read = collect_into(db, batches_sql, links_sql, params, out);
  if (read) return out;
  // Runs the batches query once more by itself, to the end, with a callback that does nothing. If
  // a link of the first batch failed but a later batch row cannot be read either, the later row's
  // error is the one returned.
  auto whole = core::for_each_json_row(db, batches_sql, params, [](json&) -> core::Status { return {}; });
  if (!whole) return std::unexpected(whole.error());
  return std::unexpected(read.error());
}


// ---------------------------------------------------------------------------------------------
// The checks of the list alone.

bool pair_less(const Pair& a, const Pair& b) {
  if (a.first != b.first) return a.first < b.first;
  return a.second < b.second;
}

// The pairs in pair order. The ownership check compares a sorted copy; any stable sort (an
// insertion sort for short lists, a merge sort beyond) gives the same order, so one is used.
std::vector<Pair> sorted_pairs(const Commitment& c) {
  std::vector<Pair> pairs = c.deliveries;
  std::stable_sort(pairs.begin(), pairs.end(), pair_less);
  return pairs;
}

// The ids used by the commitments checked so far. One object serves one pass over one list.
// Invoices and deliveries are kept apart, so the same id in both roles is no clash.
struct Seen {
  std::unordered_set<std::string> invoices;
  std::unordered_set<std::string> deliveries;
};

// One commitment's form against the list before it; its pairs sorted into `pairs`.
bool list_step(const Commitment& c, Seen& seen, std::vector<Pair>& pairs) {
  if (!platform::is_canonical_uuid(c.invoice_id) || c.source_digest.size() != 64 || !is_hex_digest(c.source_digest) ||
      c.deliveries.empty()) {
    return false;
  }
  // The id is recorded before the deliveries are checked, so after a false answer `seen` holds
  // part of the refused commitment. Callers stop at the first false and do not use it further.
  if (!seen.invoices.insert(c.invoice_id).second) return false;
  pairs = sorted_pairs(c);
  for (const auto& [delivery, invoice] : pairs) {
    if (!platform::is_canonical_uuid(delivery) || invoice != c.invoice_id) return false;
    // Catches a delivery named twice within one commitment as well as one taken by an earlier
    // commitment: after A with d1 and d2, a B with d2 fails here.
    if (!seen.deliveries.insert(delivery).second) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The database side of one commitment, from what the database holds for its invoice.

}  // namespace

// Defined outside the unnamed namespace because the header declares the type and callers keep
// pointers to it; its contents are known here alone.
struct HeldHistory {
  struct Rows {
    bool read_failed = false;         // a value that cannot be read as the check reads it
    std::vector<std::string> digests;  // of its validated batches whose invoice is validated
    std::vector<Pair> owned;           // links with their claims, by delivery id
    // Counts of the invoice's links and of its claims, each taken without the other table. They
    // show rows that the join behind `owned` leaves out.
    std::int64_t links = 0;
    std::int64_t claims = 0;
  };
  // By the bytes of the invoice id, as a text key column names it; an invoice without rows has
  // no entry.
  std::unordered_map<std::string, Rows> invoices;
  std::int64_t validated_batches = 0;
};

namespace {

using InvoiceRows = HeldHistory::Rows;

// Kept as a value rather than an error, so that verdicts can be worked out for a whole list first
// and reported in list order afterwards.
enum class Verdict { Holds, Conflict, Storage };

// `pairs` must be in delivery order like `owned`, since the two are compared position by position.
// The counts close the gap the join leaves: for two committed deliveries, both linked and claimed,
// a third link without a claim is absent from `owned`, but makes `links` 3 instead of 2 and the
// verdict Conflict.
Verdict judge(const InvoiceRows& rows, const Commitment& c, const std::vector<Pair>& pairs) {
  if (rows.read_failed) return Verdict::Storage;
  const bool batch = std::find(rows.digests.begin(), rows.digests.end(), c.source_digest) != rows.digests.end();
  const auto n = static_cast<std::int64_t>(pairs.size());
  if (!batch || rows.owned != pairs || rows.links != n || rows.claims != n) return Verdict::Conflict;
  return Verdict::Holds;
}

// The document must be validated as well as the batch. The collecting queries look at the batch
// state alone, so a commitment can be collected from the database and still fail here.
constexpr const char* kHeldBatch =
    "SELECT EXISTS(SELECT 1 FROM invoice_delivery_batches b JOIN commercial_documents i ON i.id=b.invoice_id "
    "WHERE i.id=?1 AND i.status='validated' AND b.state='validated' AND b.source_digest=?2)";
// A claim has to agree with its link in delivery, invoice and batch. A claim made under another
// batch drops the pair from the result, which then differs from the committed pairs.
constexpr const char* kHeldPairs =
    "SELECT l.delivery_id,l.invoice_id FROM invoice_delivery_links l JOIN active_delivery_claims a ON "
    "a.delivery_id=l.delivery_id AND a.invoice_id=l.invoice_id AND a.batch_id=l.batch_id WHERE l.invoice_id=?1 "
    "ORDER BY l.delivery_id";
constexpr const char* kHeldLinks = "SELECT count(*) FROM invoice_delivery_links WHERE invoice_id=?1";
constexpr const char* kHeldClaims = "SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1";
// Counts batches whatever the state of their document, so a validated batch under a document that
// is not validated still counts as one that needs a commitment.
constexpr const char* kValidatedBatches = "SELECT count(*) FROM invoice_delivery_batches WHERE state='validated'";

// The same four answers for every invoice at once, in invoice order.
constexpr const char* kAllHeldBatches =
    "SELECT b.invoice_id,b.source_digest FROM invoice_delivery_batches b CROSS JOIN commercial_documents i "
    "ON i.id=b.invoice_id WHERE i.status='validated' AND b.state='validated' ORDER BY b.invoice_id";
// The invoice id is selected twice: column 0 is the key under which the shared row loop files each
// row, columns 1 and 2 form the pair.
constexpr const char* kAllHeldPairs =
    "SELECT l.invoice_id,l.delivery_id,l.invoice_id FROM invoice_delivery_links l CROSS JOIN active_delivery_claims a "
    "ON a.delivery_id=l.delivery_id AND a.invoice_id=l.invoice_id AND a.batch_id=l.batch_id "
    "ORDER BY l.invoice_id,l.delivery_id";
constexpr const char* kAllLinkCounts =
    "SELECT invoice_id,count(*) FROM invoice_delivery_links GROUP BY invoice_id ORDER BY invoice_id";
constexpr const char* kAllClaimCounts =
    "SELECT invoice_id,count(*) FROM active_delivery_claims GROUP BY invoice_id ORDER BY invoice_id";

// Each row of the four statements, whole, under its invoice. Rows come in SQLite's order of the
// key column, and only a text key names an invoice; the counts come one row per invoice.
std::optional<HeldHistory> read_all_held(core::Connection& db) {
  HeldHistory held;
  // Runs one statement to its end and passes each row to `take` with the entry of its invoice,
  // made on first use. The key is read from column 0, so each statement used here must select the
  // invoice id first. False means the reading broke off, and the caller then discards what was
  // gathered.
  const auto each_row = [&](const char* sql, auto&& take) {
    auto st = db.prepare_cached(sql);
    if (!st || st->parameter_count() != 0) return false;
    for (;;) {
      auto row = st->step();
      if (!row) return false;
      if (!*row) return true;
      if (st->column_type(0) == SQLITE_TEXT) take(*st, held.invoices[std::string(raw_text(*st, 0))]);
    }
  };
  const bool read =
      each_row(kAllHeldBatches,
               [](const core::Statement& st, InvoiceRows& rows) {
                 // A digest that is not a text is left out; it could equal no commitment's digest,
                 // so its batch supports none.
                 if (st.column_type(1) == SQLITE_TEXT) rows.digests.emplace_back(raw_text(st, 1));
               }) &&
      each_row(kAllHeldPairs,
               [](const core::Statement& st, InvoiceRows& rows) {
                 if (st.column_type(1) != SQLITE_TEXT || st.column_type(2) != SQLITE_TEXT) {
                   // Marks this invoice alone instead of ending the whole reading: the storage
                   // failure is answered if the check reaches a commitment for this invoice, and
                   // not before an earlier commitment's failure.
                   rows.read_failed = true;
                 } else {
                   rows.owned.emplace_back(raw_text(st, 1), raw_text(st, 2));
                 }
               }) &&
      each_row(kAllLinkCounts, [](const core::Statement& st, InvoiceRows& rows) { rows.links = st.column_int64(1); }) &&
      each_row(kAllClaimCounts, [](const core::Statement& st, InvoiceRows& rows) { rows.claims = st.column_int64(1); });
  if (!read) return std::nullopt;
  // The count is a further statement after the four above; together they describe one state of the
  // database as long as nothing is written between them.
  auto count = core::scalar<std::int64_t>(db, kValidatedBatches, {});
  if (!count) return std::nullopt;
  held.validated_batches = *count;
  return held;
}

core::Status batch_count_matches(std::int64_t count, std::size_t commitments) {
  // The sign is tested before the cast, which would turn -1 into a huge value. Once each
  // commitment is known to be held, for different invoices, there are at least as many validated
  // batches as commitments; 3 batches against 2 commitments therefore means one batch that no
  // commitment covers.
  if (count < 0 || static_cast<std::size_t>(count) != commitments) return core::fail(kUntrustedValidated);
  return {};
}

// The verdict of every commitment, by list position, from rows read before.
std::vector<Verdict> held_verdicts(const HeldHistory& held, const std::vector<Commitment>& list) {
  // Stands in for an invoice without rows: no digest is found in it, so the verdict is Conflict.
  // Being a named object, it lets the choice below bind a reference without copying the rows.
  static const InvoiceRows none;
  std::vector<Verdict> verdicts;
  verdicts.reserve(list.size());
  for (const Commitment& c : list) {
    const auto at = held.invoices.find(c.invoice_id);
    verdicts.push_back(judge(at != held.invoices.end() ? at->second : none, c, sorted_pairs(c)));
  }
  return verdicts;
}

// The check by single queries, four for each commitment. Form and database are tested together per
// commitment, so an early ownership conflict is answered before a storage failure that belongs to
// a later one.
core::Status literal_history(core::Connection& db, const std::vector<Commitment>& commitments) {
  Seen seen;
  std::vector<Pair> pairs;
  for (const auto& c : commitments) {
    if (!list_step(c, seen, pairs)) return core::fail(kOwnershipConflict);
    if (auto held = verify_commitment_held(db, c); !held) return held;
  }
  return verify_validated_batch_count(db, commitments.size());
}

}  // namespace

core::Result<std::vector<Commitment>> collect_commitments(core::Connection& db) {
  return collect(db, kBatches, kBatchLinks, {});
}

core::Result<std::vector<Commitment>> collect_commitments_of(core::Connection& db,
                                                             const std::set<std::string>& invoice_ids) {
  // An empty set asks for no invoice, not for all of them, and is answered without touching the
  // database.
  if (invoice_ids.empty()) return std::vector<Commitment>{};
  return collect(db, kBatchesKeyed, kBatchLinksKeyed, {keys_json(invoice_ids)});
}

core::Result<std::vector<Commitment>> collect_ledger_commitments(const std::vector<ChainEntry>& entries) {
  // The map gives the ascending order that find_commitment relies on. It holds pointers into
  // `entries`, so commitments are copied after duplicates have been ruled out.
  std::map<std::string, const Commitment*> seen;
  for (const auto& entry : entries) {
    if (entry.event.stage != kStageFinancialCompleted) continue;
    for (const auto& c : entry.event.commitments) {
      if (!seen.emplace(c.invoice_id, &c).second) return core::fail("RECOVERY_CHAIN_INVALID");
    }
  }
  std::vector<Commitment> out;
  out.reserve(seen.size());
  for (const auto& [id, c] : seen) out.push_back(*c);
  return out;
}

core::Status check_commitment_list(const std::vector<Commitment>& commitments) {
  Seen seen;
  std::vector<Pair> pairs;
  for (const auto& c : commitments) {
    if (!list_step(c, seen, pairs)) return core::fail(kOwnershipConflict);
  }
  return {};
}

DeliveryOwners delivery_owners(const std::vector<Commitment>& commitments) {
  DeliveryOwners owners;
  for (const auto& c : commitments) {
    // emplace keeps the first owner of a repeated delivery; in a list that passed its check no
    // delivery repeats, so nothing is lost.
    for (const auto& [delivery, invoice] : c.deliveries) owners.emplace(delivery, invoice);
  }
  return owners;
}

const Commitment* find_commitment(const std::vector<Commitment>& list, const std::string& invoice_id) {
  // The search needs the list ascending by invoice id. It stops at the first id not below the
  // wanted one, hence the comparison afterwards: looking for B in A, C stops at C and gives null.
  auto at = std::lower_bound(list.begin(), list.end(), invoice_id,
                             [](const Commitment& c, const std::string& id) { return c.invoice_id < id; });
  return at != list.end() && at->invoice_id == invoice_id ? &*at : nullptr;
}

bool commitment_list_still_passes(const std::vector<Commitment>& list, const DeliveryOwners& owners,
                                  const std::set<std::string>& replaced, const std::vector<Commitment>& added) {
  // The entries that stay passed among themselves; each added one must pass on its own, against
  // the other added ones, and against the staying ones: no invoice and no delivery twice.
  Seen seen;
  std::vector<Pair> pairs;
  for (const auto& c : added) {
    if (!list_step(c, seen, pairs)) return false;
    if (!replaced.contains(c.invoice_id) && find_commitment(list, c.invoice_id) != nullptr) return false;
    for (const auto& [delivery, invoice] : pairs) {
      auto owner = owners.find(delivery);
      // A delivery may move if its present owner is being replaced. With A owning d1 and B owning
      // d2, replacing A by an entry with d1 and d3 passes; one with d2 fails because B stays.
      // `owners` must describe `list` as it was before the change.
      if (owner != owners.end() && !replaced.contains(owner->second)) return false;
    }
  }
  return true;
}

core::Status verify_commitment_held(core::Connection& db, const Commitment& c) {
  const std::vector<core::SqlValue> id{c.invoice_id};
  auto batch = core::exists(db, kHeldBatch, {c.invoice_id, c.source_digest});
  // Each failed reading in this function gives the one recovery storage code, whatever the cause;
  // the collecting functions pass on the mapped database error instead.
  if (!batch) return core::fail(kStorage);

  auto st = db.prepare_cached(kHeldPairs);
  if (!st || !st->bind_all(id)) return core::fail(kStorage);
  std::vector<Pair> owned;
  for (;;) {
    auto row = st->step();
    if (!row) return core::fail(kStorage);
    if (!*row) break;
    if (st->column_type(0) != SQLITE_TEXT || st->column_type(1) != SQLITE_TEXT) return core::fail(kStorage);
    owned.emplace_back(raw_text(*st, 0), raw_text(*st, 1));
  }
  auto links = core::scalar<std::int64_t>(db, kHeldLinks, id);
  if (!links) return core::fail(kStorage);
  auto claims = core::scalar<std::int64_t>(db, kHeldClaims, id);
  if (!claims) return core::fail(kStorage);

  // The answers are put into the shape of the bulk reading so that the same judgement decides. The
  // query has already compared the digest, so the commitment's own digest stands for the batch
  // found; `read_failed` stays false because unreadable rows have returned above.
  InvoiceRows rows;
  if (*batch) rows.digests.push_back(c.source_digest);
  rows.owned = std::move(owned);
  rows.links = *links;
  rows.claims = *claims;
  if (judge(rows, c, sorted_pairs(c)) != Verdict::Holds) return core::fail(kOwnershipConflict);
  return {};
}

core::Status verify_validated_batch_count(core::Connection& db, std::size_t commitments) {
  auto count = core::scalar<std::int64_t>(db, kValidatedBatches, {});
  if (!count) return core::fail(kStorage);
  return batch_count_matches(*count, commitments);
}

core::Status verify_validated_history(core::Connection& db, const std::vector<Commitment>& commitments,
                                      const HeldHistory* held) {
  // Declared outside the branch because `held` may point into it until the function ends.
  std::optional<HeldHistory> read;
  if (held == nullptr) {
    read = read_all_held(db);
    // A failure of the bulk reading may belong to a commitment after the first one that fails:
    // the commitments are then checked one by one, in list order, which names the first failure.
    if (!read) return literal_history(db, commitments);
    held = &*read;
  }
  // Verdicts are worked out even for commitments of bad form; the loop tests the form first, so
  // such a verdict is not looked at.
  const std::vector<Verdict> verdicts = held_verdicts(*held, commitments);
  Seen seen;
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < commitments.size(); ++i) {
    if (!list_step(commitments[i], seen, pairs)) return core::fail(kOwnershipConflict);
    // The first commitment that fails decides the answer: an unreadable row under the first gives
    // the storage code even when the second is malformed. The batch count is compared after all
    // have passed.
    if (verdicts[i] == Verdict::Storage) return core::fail(kStorage);
    if (verdicts[i] == Verdict::Conflict) return core::fail(kOwnershipConflict);
  }
  return batch_count_matches(held->validated_batches, commitments.size());
}

std::shared_ptr<const HeldHistory> read_held_history(core::Connection& db) {
  auto held = read_all_held(db);
  // Null is a usable result: handed to verify_validated_history, it makes that function read the
  // rows itself.
  if (!held) return nullptr;
  return std::make_shared<const HeldHistory>(std::move(*held));
}

std::set<std::string> commitment_invoices_touched(const database::ChangeScope& scope) {
  std::set<std::string> out;
  for (const char* table : {"invoice_delivery_batches", "invoice_delivery_links", "active_delivery_claims"}) {
    if (const auto* v = scope.texts(table, "invoice_id")) out.insert(v->begin(), v->end());
  }
  // A changed document row counts too, because its status takes part in whether the batch is held.
  // The set may name invoices that have no batch; it says what to check again, not what differs.
  if (const auto* v = scope.texts("commercial_documents", "id")) out.insert(v->begin(), v->end());
  return out;
}

}  // namespace quillance::recovery
