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
// A file replaced under the state (state/data_files.hpp) is refused at each of those checks: a
// write whose file was replaced between BEGIN and its reply never answers success, and after
// COMMIT the ledger's gate is not run on it.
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
