#pragma once
// Financial facts: one short record per piece of validated financial history (a validated
// invoice or credit note, a payment, a payment reversal) with a SHA-256 over every row that makes
// it up. The ledger keeps the fact of each completed operation; the database's facts computed
// afresh must equal them, or history was lost, changed or added behind the ledger's back.
//
// The whole forms read every validated record; the keyed forms read only the records a set of
// changed rows can have touched, for the callers that remember a pass and look at the change
// since. For the same records both give the same facts, byte for byte.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "database/change_scope.hpp"
#include "database/database.hpp"
#include "recovery/commitments.hpp"
#include "recovery/events.hpp"
#include "recovery/ledger.hpp"

namespace quillance::recovery {

// Fact order: by kind, then by id, both as bytes (a prefix first).
bool fact_less(const Fact& a, const Fact& b);

// Writes the evidence in canonical JSON (keys in byte order at every depth), hashes it and
// returns the fact. "RECOVERY_STORAGE_ERROR" when the evidence cannot be written.
core::Result<Fact> make_fact(std::string kind, std::string id, std::optional<std::string> number, std::string state,
                             std::optional<std::string> state_time, const ordered_json& evidence);

// Every fact of the database, in fact order. Reads only, inside whatever transaction the caller
// holds (a financial write sees its own uncommitted rows).
core::Result<std::vector<Fact>> collect_financial_facts(core::Connection& db);
// The same answer read in rowid ranges on `threads` connections beside the caller's, whatever the
// file's size; "STORAGE_ERROR" when they cannot be had (a transaction open on the caller's).
// collect_financial_facts takes this route on a large file.
core::Result<std::vector<Fact>> collect_financial_facts_side_by_side(core::Connection& db, unsigned threads);

// One rowid range of one pass of that reading, with what it read.
struct FactPart {
  int pass = 0;  // 0: documents, 1: payments, 2: reversals
  std::int64_t first = 0, last = 0;
  std::vector<Fact> facts;
  bool ok = false;
};

// The same reading done on the start-up verification's readers, on the content they verify, for
// the gate that follows, with the database side of the validated delivery history beside it:
// take() gives collect_financial_facts' answer, and held() read_held_history's, while the
// connection's content mark is still the one the readers saw, and nothing otherwise (the gate
// reads itself). The facts are taken once; held() serves until they are.
class FactsAhead final : public database::SideReading {
 public:
  std::size_t plan(core::Connection& db) override;
  void run(core::Connection& reader, std::size_t part) override;
  void finish(const database::ContentMark& read) override;
  std::optional<core::Result<std::vector<Fact>>> take(core::Connection& db);
  const HeldHistory* held(core::Connection& db);
  // Both answers, read elsewhere on content the connection now holds page for page (a restored
  // copy, read before it was copied in): served as this reading's own while the connection's
  // content mark is still `now`.
  void vouch(std::vector<Fact> facts, std::shared_ptr<const HeldHistory> held, const database::ContentMark& now);

 private:
  bool still_read(core::Connection& db);
  void drop();
  std::vector<FactPart> parts_;
  std::optional<std::vector<Fact>> vouched_;
  std::shared_ptr<const HeldHistory> held_;
  std::optional<database::ContentMark> read_;
};

// The records whose facts a set of changed rows may have changed: documents by id (their own
// rows, lines, audit and request rows, and the documents that name them as source), payments by
// id and reversals by their own id.
struct FactKeys {
  std::set<std::string> documents;
  std::set<std::string> payments;
  std::set<std::string> reversals;
  bool empty() const { return documents.empty() && payments.empty() && reversals.empty(); }
};
core::Result<FactKeys> fact_keys_touched(core::Connection& db, const database::ChangeScope& scope);
// The facts of those records as they stand now, in fact order: a document that is not a
// validated invoice or credit note, or a record that no longer exists, has none.
core::Result<std::vector<Fact>> collect_financial_facts_of(core::Connection& db, const FactKeys& keys);

// The facts of every "financial_completed" event, in fact order; one record completed twice is
// "RECOVERY_CHAIN_INVALID".
core::Result<std::vector<Fact>> collect_ledger_facts(const std::vector<ChainEntry>& entries);

// The database's facts against the ledger's: equal, or "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED"
// (history the ledger never completed), or "RECOVERY_FINANCIAL_HISTORY_CONFLICT".
core::Status check_financial_history(core::Connection& db, const std::vector<Fact>& ledger_facts);

// The restore's rule: the staged backup holds exactly the live database's facts, or
// "RESTORE_FINANCIAL_HISTORY_CONFLICT".
core::Status check_restore_facts(core::Connection& live, core::Connection& staged);

}  // namespace quillance::recovery
