// The consistency check of invoicing from delivery notes: from the stored rows alone, every batch
// is one that this module's operations can have produced. Each batch's request records are
// replayed as a state machine with the audit record of every step, its invoice is rebuilt from
// its delivery notes and compared with the stored invoice, lines, line links and source digest,
// and its claims are compared with its state; the cumulative rounding is checked last. It writes
// nothing, and nothing is repaired: the first failure is the answer.
//
// The whole form reads every batch; the scoped form (ledger_check_scoped.cpp) reads the batches a
// change touched with the same steps, through the functions below.
#include "delivery_invoices/ledger_check.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <thread>

#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "delivery_invoices/ledger_pass.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

// Requests are recorded under the invoice id, not the batch id. The rowid order stands for the
// order they were written in, which the replay depends on.
constexpr std::string_view kRequests =
    "SELECT * FROM financial_requests WHERE entity_id=?1 AND operation LIKE 'delivery_invoices.%' ORDER BY rowid";
// Every audit record a replay may look for, of the invoices ?1, read once per check.
constexpr std::string_view kAudits =
    "SELECT action,entity_id,actor_id,json_extract(context,'$.request_id') request_id FROM audit_logs WHERE "
    "entity_id IN(SELECT value FROM json_each(?1)) AND entity_type='invoice' AND action IN('DELIVERY_INVOICE_RESERVED',"
    "'DELIVERY_INVOICE_RELEASED','DELIVERY_INVOICE_REACQUIRED','DELIVERY_INVOICE_VALIDATED','INVOICE_VALIDATED') AND "
    "typeof(actor_id)='text' AND typeof(entity_id)='text' AND typeof(json_extract(context,'$.request_id'))='text'";
constexpr std::string_view kValidation = "SELECT * FROM delivery_invoice_validations WHERE invoice_id=?1";
constexpr std::string_view kLinks = "SELECT * FROM invoice_delivery_links WHERE batch_id=?1 ORDER BY position";
constexpr std::string_view kInvoice = "SELECT * FROM commercial_documents WHERE id=?1";
// The order is fixed because these rows go into the source digest.
constexpr std::string_view kMapping =
    "SELECT delivery_line_id,invoice_line_id FROM invoice_delivery_line_links WHERE batch_id=?1 ORDER BY "
    "delivery_line_id";
// The left join keeps an invoice line that has no link, with nulls in the link columns, so that it
// reaches the comparison instead of dropping out of the result.
constexpr std::string_view kLinkedLines =
    "SELECT i.*,m.delivery_line_id,m.delivery_id,m.order_id,m.order_line_id FROM commercial_document_lines i LEFT "
    "JOIN invoice_delivery_line_links m ON m.invoice_line_id=i.id WHERE i.document_id=?1 ORDER BY i.position";
// Sorted by note so that the claims can be compared one by one with the sorted list of linked
// notes.
constexpr std::string_view kClaims =
    "SELECT delivery_id,claimed_by,claimed_at FROM active_delivery_claims WHERE batch_id=?1 ORDER BY delivery_id";
constexpr std::string_view kNoteStatus = "SELECT status FROM delivery_notes WHERE id=?1";
constexpr std::string_view kReversed = "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE delivery_id=?1)";

// The fields in which a stored line must equal its rebuilt one. Position and source_line_id are
// tested apart, in step 13.
constexpr std::array<const char*, 16> kComparedLineFields = {
    "delivery_line_id", "delivery_id",  "order_id",    "order_line_id",  "item_id",   "description",
    "unit",             "quantity_milli", "price_cents", "discount_bp",  "tax_bp",    "gross_cents",
    "discount_cents",   "net_cents",    "tax_cents",   "total_cents"};

core::Status backup() { return core::fail("INVALID_BACKUP"); }

// The size of a slice in check_batches: 12000 batches are taken as 5000, 5000 and 2000.
constexpr std::size_t kBatchesReadTogether = 5000;

// Each row gives an operation, the state it starts from, the state it leads to, its audit action
// and whether it reserves the notes. No row starts from validated, so nothing can follow a
// validation.
constexpr std::array<ReplayStep, 4> kReplay = {{
    {"delivery_invoices.create", "assembling", "reserved", "DELIVERY_INVOICE_RESERVED", true},
    {"delivery_invoices.release", "reserved", "released", "DELIVERY_INVOICE_RELEASED", false},
    {"delivery_invoices.reacquire", "released", "reserved", "DELIVERY_INVOICE_REACQUIRED", true},
    {"delivery_invoices.validate", "reserved", "validated", "DELIVERY_INVOICE_VALIDATED", false},
}};

bool is_lower_hex64_text(const json& v) {
  return v.is_string() && delivery_invoices::is_lower_hex64(v.get_ref<const std::string&>());
}

// A key that is missing or holds something other than text counts as unequal, so a damaged column
// fails the check instead of raising an error.
bool is_text_eq(const json& row, std::string_view key, std::string_view value) {
  const std::string* t = text_member(row, key);
  return t != nullptr && *t == value;
}

bool is_timestamp(const json& row, std::string_view key) {
  const std::string* t = text_member(row, key);
  return t != nullptr && core::is_timestamp_text(*t);
}

}  // namespace


// Looks up the operation together with the state it is applied in. A null answer means the step is
// not allowed there: release is found from reserved but not from released. The pointer goes into a
// constant table and stays valid.
const ReplayStep* replay_step(std::string_view operation, std::string_view from) {
  for (const ReplayStep& s : kReplay) {
    if (s.operation == operation && s.from == from) return &s;
  }
  return nullptr;
}

// Uppercase digits are refused, as is any length but 64, so a digest has one accepted spelling.
bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The invoice ids travel as one JSON array in a single parameter, so one query serves any number
// of batches.
core::Result<LedgerContext> load_ledger_context(core::Connection& db, bool validation,
                                                const std::set<std::string>& invoice_ids) {
  LedgerContext ctx;
  ctx.validation = validation;
  auto rows = core::query_json(db, kAudits, {database::json_array_text(invoice_ids)});
  if (!rows) return core::pass(rows);
  for (json& r : *rows) {
    // These reads cannot meet a null or a number: the query keeps only rows whose actor, entity
    // and request id are text, and its list of actions does the same for the action.
    ctx.audits.insert({r["action"].get<std::string>(), r["entity_id"].get<std::string>(),
                       r["actor_id"].get<std::string>(), r["request_id"].get<std::string>()});
  }
  return ctx;
}

// Answers from the records loaded beforehand, without a query. The context must have been loaded
// with this invoice's id, or its records will not be found.
bool LedgerContext::audit_exists(std::string_view action, std::string_view invoice_id, const json& actor_id,
                                 const json& request_id) const {
  // A value that is no text is bound as NULL by the lookup it stands for: never found.
  if (!actor_id.is_string() || !request_id.is_string()) return false;
  return audit_recorded(action, invoice_id, std::string_view(actor_id.get_ref<const std::string&>()),
                      std::string_view(request_id.get_ref<const std::string&>()));
}

// Tests the batch row on its own before anything is read for it. The order of the tests decides
// the answer: a malformed id or reason gives INVALID_INPUT, the other refusals here
// INVALID_BACKUP.
core::Result<BatchHead> read_batch_head(const LedgerContext& ctx, const json& b) {
  // 4. The batch row.
  const std::string* batch_id = text_member(b, "id");
  if (batch_id == nullptr) return core::fail("INVALID_BACKUP");
  if (auto u = check_uuid(*batch_id); !u) return core::fail("INVALID_INPUT");
  if (!is_timestamp(b, "created_at") || !is_timestamp(b, "updated_at")) return core::fail("INVALID_BACKUP");
  const std::string* reason = text_member(b, "reason");
  if (reason == nullptr) return core::fail("INVALID_BACKUP");
  // The flag is true for a released batch alone, so the rule applied to the reason depends on the
  // state.
  if (auto r = checked_text(*reason, is_text_eq(b, "state", "released")); !r) return core::fail("INVALID_INPUT");
  const std::string* invoice_id = text_member(b, "invoice_id");
  if (invoice_id == nullptr) return core::fail("INVALID_BACKUP");
  const std::string* state = text_member(b, "state");
  if (state == nullptr) return core::fail("INVALID_BACKUP");
  if (*state != "reserved" && *state != "released" && *state != "validated") return core::fail("INVALID_BACKUP");
  // Where validation is not supported there is no validation row to compare with, so this state
  // cannot be accounted for.
  if (*state == "validated" && !ctx.validation) return core::fail("INVALID_BACKUP");
  auto revision = json_count_field(b, "revision");
  if (!revision) return core::pass(revision);
  // The revision is one more than the number of requests, and a batch has at least the request
  // that created it. check_batch relies on this bound when it takes the last request.
  if (*revision < 2) return core::fail("INVALID_BACKUP");
  return BatchHead{*batch_id, *invoice_id, *state, *revision};
}

namespace {

// The quick road's answers for a slice, on `threads` threads: it reads no database, so the
// batches can be settled side by side while the connection waits.
void settle_batches(const PassRows& rows, const LedgerContext& ctx, std::span<const json> batches,
                    std::vector<char>& passed, unsigned threads) {
  constexpr std::size_t kChunk = 64;
  const std::size_t n = batches.size();
  const auto work = [&](std::atomic<std::size_t>& next) {
    for (;;) {
      // Each call claims the next 64 batches, so no two threads settle the same one. With 150
      // batches the claims start at 0, 64 and 128, and a claim at 192 finds nothing left.
      const std::size_t from = next.fetch_add(kChunk);
      if (from >= n) return;
      // Threads write to different elements at the same time. That is sound for a vector of char,
      // but would not be for a vector of bool, which packs its elements together.
      for (std::size_t i = from; i < std::min(n, from + kChunk); ++i) passed[i] = batch_passes(rows, ctx, batches[i]);
    }
  };
  std::atomic<std::size_t> next{0};
  // The calling thread works too, so it is taken off the count, and there is at most one helper
  // per full chunk. Four threads and 150 batches make two helpers; fewer than 64 batches make
  // none.
  const std::size_t helpers = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, n / kChunk);
  std::vector<std::jthread> pool;
  // The pool is declared after the counter and the work function, so it is destroyed first and its
  // threads are joined while both still exist.
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back([&] { work(next); });
  work(next);
}

}  // namespace

// The full check of one batch by its own queries, which gives the definitive answer. Steps run in
// a fixed order and the first failure is returned, so moving a step can change which error a
// damaged batch reports.
core::Status check_batch(core::Connection& db, const LedgerContext& ctx, const json& b) {
  auto head = read_batch_head(ctx, b);
  if (!head) return core::pass(head);
  const std::string* batch_id = &head->batch_id;
  const std::string& invoice_id = head->invoice_id;
  const std::string& state = head->state;
  const std::int64_t* revision = &head->revision;

  // 5. and 6. The request records, replayed.
  auto found_requests = core::query_json(db, kRequests, {invoice_id});
  if (!found_requests) return core::pass(found_requests);
  const json* requests = &*found_requests;
  // A batch created, released, reacquired and validated has four requests and stands at revision
  // 5.
  if (static_cast<std::int64_t>(requests->size()) != *revision - 1) return backup();
  // The replay starts before creation. For the four requests just named it goes from assembling to
  // reserved, released, reserved and validated.
  std::string_view replay_state = "assembling";
  json reserving_actor;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const json& r = (*requests)[i];
    const std::string* request_id = text_member(r, "request_id");
    if (request_id == nullptr || !check_uuid(*request_id)) return core::fail("INVALID_INPUT");
    const std::string* operation = text_member(r, "operation");
    if (operation == nullptr) return backup();
    const ReplayStep* step = replay_step(*operation, replay_state);
    if (step == nullptr) return backup();
    const bool first = i == 0, last = i + 1 == requests->size();
    if (step->operation == "delivery_invoices.create" && !first) return backup();
    // A validation must be the last request, and the database must support it.
    if (step->operation == "delivery_invoices.validate" && (!ctx.validation || !last)) return backup();
    replay_state = step->to;
    // Only create and reacquire set this, so after the loop it names whoever reserved the notes
    // last. Step 14 compares the claims with it.
    if (step->reserves) reserving_actor = member_or_null(r, "actor_id");
    if (!is_lower_hex64_text(member_or_null(r, "fingerprint"))) return backup();
    // The batch must have been created by the actor of its first request.
    if (first && member_or_null(r, "actor_id") != member_or_null(b, "created_by")) return backup();
    if (!ctx.audit_exists(step->audit_action, invoice_id, member_or_null(r, "actor_id"), *request_id)) return backup();
  }
  // 7. Where the replay ended.
  const json& last_request = requests->back();
  if (state != replay_state) return backup();
  if (member_or_null(b, "transition_by") != member_or_null(last_request, "actor_id")) return backup();

  // 8. The validation row.
  json validation = nullptr;
  if (ctx.validation) {
    auto row = first_row(db, kValidation, {invoice_id});
    if (!row) return core::pass(row);
    validation = std::move(*row);
  }
  if (state == "validated") {
    if (validation.is_null()) return backup();
    // The row has to belong to this batch and to the very request that ended the replay, not
    // merely to some validation of the same invoice.
    if (member_or_null(validation, "batch_id") != member_or_null(b, "id") ||
        member_or_null(validation, "order_id") != member_or_null(b, "order_id") ||
        member_or_null(validation, "source_digest") != member_or_null(b, "source_digest") ||
        member_or_null(validation, "actor_id") != member_or_null(last_request, "actor_id") ||
        member_or_null(validation, "request_id") != member_or_null(last_request, "request_id")) {
      return backup();
    }
    auto from_revision = json_count_field(validation, "from_revision");
    if (!from_revision) return core::pass(from_revision);
    // This is the revision the validation started from: 2 for a batch now at revision 3.
    if (*from_revision != *revision - 1) return backup();
    const std::string* last_request_id = text_member(last_request, "request_id");
    if (last_request_id == nullptr) return backup();
    // The replay tests a fingerprint only for its form. This one is computed again from the stored
    // values, with an empty reason, and must match exactly.
    auto fingerprint = action_fingerprint(Action{*last_request_id, invoice_id, *from_revision, ""});
    if (!fingerprint) return core::pass(fingerprint);
    if (!is_text_eq(last_request, "fingerprint", *fingerprint)) return backup();
  } else if (!validation.is_null()) {
    // A validation row beside a batch that is reserved or released contradicts its state.
    return backup();
  }

  // 9. The links, in position order.
  auto found_links = core::query_json(db, kLinks, {*batch_id});
  if (!found_links) return core::pass(found_links);
  const json* links = &*found_links;
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < links->size(); ++i) {
    auto position = json_count_field((*links)[i], "position");
    if (!position) return core::pass(position);
    // Positions must run from 0 without gaps or repeats. Links at 0 and 2 fail on the second,
    // where 1 is expected.
    if (*position != static_cast<std::int64_t>(i)) return backup();
    const std::string* note = text_member((*links)[i], "delivery_id");
    if (note == nullptr) return backup();
    notes.push_back(*note);
  }

  // 10. The invoice rebuilt from its notes.
  auto rebuilt = rebuild_batch_lines(db, notes, invoice_id);
  if (!rebuilt) return core::pass(rebuilt);
  if (!is_text_eq(b, "order_id", rebuilt->order_id)) return backup();

  // 11. The invoice row.
  auto found_invoice = first_row(db, kInvoice, {invoice_id});
  if (!found_invoice) return core::pass(found_invoice);
  const json* invoice = &*found_invoice;
  // Reserved and released batches both have a draft invoice. The client and company snapshots are
  // compared with those the notes lead to, and an invoice that names a source quote or source
  // invoice is refused.
  if (invoice->is_null() || !is_text_eq(*invoice, "kind", "invoice") ||
      !is_text_eq(*invoice, "status", state == "validated" ? "validated" : "draft") ||
      !is_text_eq(*invoice, "client_id", rebuilt->client_id) ||
      !is_text_eq(*invoice, "client_snapshot", rebuilt->client_snapshot) ||
      !is_text_eq(*invoice, "company_snapshot", rebuilt->company_snapshot) ||
      !member_or_null(*invoice, "source_devis_id").is_null() ||
      !member_or_null(*invoice, "source_invoice_id").is_null()) {
    return backup();
  }
  if (state == "validated") {
    // One validation leaves a single time in four places: the validation row, two columns of the
    // invoice and the batch's last update.
    const json at = member_or_null(validation, "validated_at");
    if (member_or_null(*invoice, "validated_at") != at || member_or_null(*invoice, "updated_at") != at ||
        member_or_null(b, "updated_at") != at) {
      return backup();
    }
    // The replay has already found DELIVERY_INVOICE_VALIDATED. A validated invoice needs this
    // second record as well.
    if (!ctx.audit_exists("INVOICE_VALIDATED", invoice_id, member_or_null(validation, "actor_id"),
                          member_or_null(validation, "request_id"))) {
      return backup();
    }
  }

  // 12. The source digest.
  auto found_mapping = core::query_json(db, kMapping, {*batch_id});
  if (!found_mapping) return core::pass(found_mapping);
  const json* mapping = &*found_mapping;
  // The digest is computed from the rebuilt invoice and the stored line links, so a change in
  // either since the batch was written shows up here.
  auto digest = compute_source_digest(db, *rebuilt, invoice_id, *mapping);
  if (!digest) return core::pass(digest);
  if (!is_text_eq(b, "source_digest", *digest)) return backup();

  // 13. The stored lines against the rebuilt ones.
  auto found_lines = core::query_json(db, kLinkedLines, {invoice_id});
  if (!found_lines) return core::pass(found_lines);
  const json* lines = &*found_lines;
  // Equal counts keep the index into the rebuilt lines within range below, and require as many
  // line links as lines.
  if (lines->size() != rebuilt->lines.size() || mapping->size() != rebuilt->lines.size()) return backup();
  for (std::size_t k = 0; k < lines->size(); ++k) {
    const json& stored = (*lines)[k];
    auto position = json_count_field(stored, "position");
    if (!position) return core::pass(position);
    // An invoice line linked twice comes back twice from the join with the same position, so its
    // second row fails here.
    if (*position != static_cast<std::int64_t>(k) || !member_or_null(stored, "source_line_id").is_null())
      return backup();
    for (const char* field : kComparedLineFields) {
      if (member_or_null(stored, field) != member_or_null(rebuilt->lines[k], field)) return backup();
    }
  }

  // 14. The claims against the state.
  auto found_claims = core::query_json(db, kClaims, {*batch_id});
  if (!found_claims) return core::pass(found_claims);
  const json* claims = &*found_claims;
  // A released batch must hold no claim. The check ends here for it, since the state of its notes
  // is no longer its concern.
  if (state == "released") return claims->empty() ? core::Status{} : backup();
  for (const json& c : *claims) {
    // After a reacquire the claims carry the actor who reacquired, not the one who created the
    // batch.
    if (member_or_null(c, "claimed_by") != reserving_actor || !is_timestamp(c, "claimed_at")) return backup();
  }
  // A copy is sorted to match the order of the claims query, while the original keeps the link
  // order.
  std::vector<std::string> sorted = notes;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.size() != claims->size()) return backup();
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!is_text_eq((*claims)[i], "delivery_id", sorted[i])) return backup();
  }
  for (const std::string& note : notes) {
    auto found_status = first_row(db, kNoteStatus, {note});
    if (!found_status) return core::pass(found_status);
    const json* status = &*found_status;
    // Reserved and validated batches alike need every note to be still confirmed and not reversed.
    if (!is_text_eq(*status, "status", "confirmed")) return backup();
    auto reversed = core::scalar<bool>(db, kReversed, {note});
    if (!reversed) return core::pass(reversed);
    if (*reversed) return backup();
  }
  return {};
}

// Reads the batches first, because their invoice ids decide which audit records to load.
core::Result<BatchesRead> read_batches(core::Connection& db, bool validation, std::string_view sql,
                                       const std::vector<core::SqlValue>& params) {
  auto batches = core::query_json(db, sql, params);
  if (!batches) return core::pass(batches);
  std::set<std::string> invoices;
  for (const json& b : *batches) {
    // A batch without a text invoice id is left out here without an error; read_batch_head refuses
    // it later.
    if (const std::string* id = text_member(b, "invoice_id")) invoices.insert(*id);
  }
  auto ctx = load_ledger_context(db, validation, invoices);
  if (!ctx) return core::pass(ctx);
  return BatchesRead{std::move(*batches), std::move(*ctx)};
}

// Works in two stages: a quick pass over rows read together, then check_batch for whatever did not
// pass. The quick pass can only accept, and every refusal comes from check_batch.
core::Status check_batches(core::Connection& db, bool validation, std::string_view sql,
                           const std::vector<core::SqlValue>& params, ReadAhead read_ahead, unsigned threads) {
  auto read = read_batches(db, validation, sql, params);
  if (!read) return core::pass(read);
  // The slices below are views into this array, so it must stay unchanged until the loop ends.
  const auto& batches = read->batches.get_ref<const json::array_t&>();
  const LedgerContext& ctx = read->context;
  // The rows of a slice of batches are read ahead together, which bounds the memory the check
  // holds whatever the number of batches. A batch that passes on them passes; one that fails, or
  // a slice whose rows could not be read ahead, is checked again by its own queries, so that the
  // answer and the batch it comes from are exactly those of the one-batch-at-a-time check.
  //
  // With helper threads, a slice is weighed on them while this thread reads the next one, and
  // each slice's rows are freed beside the next steps.
  const auto slice_at = [&](std::size_t from) {
    return std::span<const json>(batches.data() + from, std::min(batches.size() - from, kBatchesReadTogether));
  };
  const auto load = [&](std::size_t from) -> PassRowsPtr {
    // Null means that there are no rows to work with, whether reading ahead is off, the batches
    // are used up or the read failed. A failed read is not reported, as the batches then go
    // through their own queries.
    if (read_ahead == ReadAhead::None || from >= batches.size()) return nullptr;
    auto rows = load_pass_rows(db, validation, slice_at(from));
    return rows ? std::move(*rows) : nullptr;
  };
  PassRowsPtr rows = load(0);
  // Declared outside the loop so that it outlives a pass. Assigning a new thread to it first joins
  // the previous one, so one release runs at a time.
  std::jthread freeing;
  for (std::size_t from = 0; from < batches.size(); from += kBatchesReadTogether) {
    const std::span<const json> slice = slice_at(from);
    // Zero means not passed, so without rows the whole slice goes on to check_batch.
    std::vector<char> passed(slice.size(), 0);
    PassRowsPtr next;
    if (rows && threads > 1) {
      // This thread keeps the connection to itself and reads the next slice meanwhile. With four
      // threads, three are left for weighing: this one and two helpers.
      std::jthread weighing([&] { settle_batches(*rows, ctx, slice, passed, threads - 1); });
      next = load(from + kBatchesReadTogether);
      // The join must come before the rows are moved away and before the results are read, since
      // the weighing thread uses both.
      weighing.join();
      freeing = std::jthread([done = std::move(rows)]() mutable { done.reset(); });
    } else if (rows) {
      settle_batches(*rows, ctx, slice, passed, 1);
      // Without helpers the rows are freed before the next slice is read, so only one slice's rows
      // are held at a time.
      rows.reset();
    }
    // Going through the slice in order makes the first failing batch in query order the one that
    // answers, however the threads finished.
    for (std::size_t i = 0; i < slice.size(); ++i) {
      if (passed[i]) continue;
      count_rechecked_batch();
      if (auto s = check_batch(db, ctx, slice[i]); !s) return s;
    }
    // With helpers the next rows were already read during the weighing; otherwise they are read
    // now, after this slice has been accepted.
    rows = threads > 1 ? std::move(next) : load(from + kBatchesReadTogether);
  }
  return {};
}

}  // namespace quillance::delivery_invoices
