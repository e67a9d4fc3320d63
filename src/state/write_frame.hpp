#pragma once
// The one frame of every write that keeps request records or enters the recovery ledger: orders,
// delivery notes, payments and their reversal, credit notes and invoice validation.
//
//   [financial] the "before" digest of the database
//   BEGIN IMMEDIATE
//   the session's role read again, when the route asks for it (Actor::recheck_permissions)
//   the request record looked up: a repeat of the same request answers its entity as it is now
//   the handler's writes, then its audit records, then the request record
//   the whole-file check of what the write touches
//   [financial] the data folder's files checked, the ledger record
//   the reply, the files checked, COMMIT, the files checked again, [financial] the recovery gate
//
// Any failure before COMMIT rolls everything back. A module never begins its own write transaction.
//
// What a financial write asks of the recovery ledger (FinancialLedger, set by the gateway), in order:
// - The gate, before the request reaches the frame (gateway/request.cpp, after the files' check):
//   the database and the ledger agree on the whole financial history. Only then does the event this
//   write records state its one new fact and nothing else; a write on a disagreeing pair is refused
//   before it begins.
// - before_digest, before BEGIN: the digest of the database without this write. The prepared
//   event carries it so that the next gate can tell a COMMIT that never happened (the database
//   still bound to the previous event and reading as "before": the event is aborted) from one that
//   did (bound to the event and reading as its "after" digest: completed). It is taken outside the
//   transaction so that it can be read on several connections beside the state's, or handed out
//   from what the ledger remembers while the state's epoch has not moved (state/epoch.hpp). When it
//   is unknown and costly it is left empty and the record takes it with its own, in one reading.
// - The files checked, then record, inside the transaction after every write and check of the
//   handler: it appends the prepared event (the fact, the "before" and "after" digests) to the
//   ledger and writes the database's binding to that event in the same transaction, so the COMMIT
//   makes the content and its binding durable together. The files are checked just before it so
//   that no event is appended for a database the data folder no longer names.
// - The files checked before COMMIT and again after it: a write whose file was replaced between
//   BEGIN and its reply (state/data_files.hpp) never answers success, and after COMMIT the ledger's
//   gate is not run on it; the prepared event is left for the next start to settle against
//   whatever file is there.
// - The gate after COMMIT: it finds the prepared event bound, appends its completion and binds the
//   database to that, so the ledger's history holds the fact before the reply goes out. A gate that fails here is answered: the
//   write stands, and every later request is refused by the gate before it.
// Nothing else in the frame reaches recovery; a write that is not financial makes none of these
// calls but the files' checks.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::state {

// Which request record a write keeps, and whether it is a financial fact of the recovery ledger.
enum class WriteKind : std::uint8_t {
  SalesRequest,      // orders, delivery notes: request_id with the caller's fingerprint
  FinancialRequest,  // credit-note drafts: request_id within the whole argument object
  Ledger,            // validations and reversals: no request record, recorded in the ledger
  LedgerRequest,     // payments: both
};

struct WriteRule {
  std::string_view operation;
  WriteKind kind;
  std::string_view entity_type;  // of a sales request record
};

// The key of the request record: the argument object for a financial request, the request id
// and fingerprint for a sales request.
struct WriteRequest {
  const json* args = nullptr;
  std::string_view request_id;
  std::string_view fingerprint;
};

struct AuditRecord {
  std::string action;
  std::string entity_type;
  std::string entity_id;
  json context;
};

// What the handler's writes leave for the frame.
struct Written {
  std::string entity_id;  // the request record's entity
  std::vector<AuditRecord> audits;
  std::string ledger_kind;  // "invoice", "credit", "payment", "payment_reversal" (financial only)
  std::string ledger_entity_id;
  // The handler wrote the request record itself, because a row it writes is accepted only once
  // that record exists; the frame then writes none after the handler.
  bool request_recorded = false;
};

struct WriteSteps {
  // The handler's writes inside the open transaction.
  std::function<core::Result<Written>()> write;
  // The reply for the entity, read inside the transaction just before COMMIT, for a fresh write
  // (replayed false) or a repeated request (replayed true).
  std::function<core::Result<json>(const std::string& entity_id, bool replayed)> reply;
  // The check of stored data the module owns, run before COMMIT; none when empty.
  std::function<core::Status()> check;
};

// For tests: called with the point's name ("before-record", "before-commit", "after-commit") just
// before the frame checks the data folder's files there. Installed for the object's lifetime, on
// this thread; none in the program.
using WriteFrameHook = std::function<void(std::string_view point)>;
class ScopedWriteFrameHook {
 public:
  explicit ScopedWriteFrameHook(WriteFrameHook hook);
  ~ScopedWriteFrameHook();
  ScopedWriteFrameHook(const ScopedWriteFrameHook&) = delete;
  ScopedWriteFrameHook& operator=(const ScopedWriteFrameHook&) = delete;

 private:
  WriteFrameHook previous_;
};

core::Result<json> run_write(AppState& state, const Actor& actor, const WriteRule& rule, const WriteRequest& request,
                             const WriteSteps& steps);

}  // namespace quillance::state
