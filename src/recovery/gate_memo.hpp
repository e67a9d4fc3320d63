#pragma once
// What the recovery gate remembers between requests, so that its answer costs what changed since
// it last passed rather than the whole financial history:
// - the ledger file as it stood (identity, size, times) with the chain verified up to its end, the
//   last three entries, the facts and commitments of every completed event;
// - the database's content mark at the pass, and the pass itself in the connection's change log,
//   so that a change by this connection is checked over the records it touched;
// - a digest of the database known for a content mark, so that a financial write does not read
//   the whole file again for a value it already has.
// Anything the memo cannot vouch for (another process wrote, the file or the connection was
// replaced, a check failed) is checked whole, and the whole answer seeds the memo again. Whether
// the database side and the digest still describe the database is the state's one question
// (state::same_epoch); the rows since the pass are the change log's finer answer. Both are
// dropped through state::forget, which reaches them as the state's FinancialLedger.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/sqlite.hpp"
#include "database/database.hpp"
#include "platform/file_stamp.hpp"
#include "recovery/commitments.hpp"
#include "recovery/digest.hpp"
#include "recovery/facts.hpp"
#include "recovery/ledger.hpp"
#include "state/change_log.hpp"
#include "state/epoch.hpp"

namespace quillance::recovery {

// The ledger file as lstat shows it; every write moves its change time.
using platform::FileStamp;
inline std::optional<FileStamp> stamp_file(const std::string& path) { return platform::stamp_path(path); }

// A fact's canonical text, hashed: two facts are equal exactly when these are.
using FactPrint = std::array<unsigned char, 32>;
core::Result<FactPrint> fact_print(const Fact& fact);
// "kind" NUL "id".
std::string fact_key(std::string_view kind, std::string_view id);

struct GateMemo {
  // The ledger side: the file as verified, with what its completed events say.
  bool ledger_valid = false;
  FileStamp ledger;
  VerifiedPrefix prefix;
  std::vector<ChainEntry> tail;  // the last three entries of the chain, oldest first
  std::unordered_map<std::string, FactPrint> facts;
  std::vector<Commitment> commitments;  // ascending invoice id
  bool facts_repeated = false;          // one record completed twice
  bool commitments_repeated = false;    // one invoice committed twice
  bool commitment_list_checked = false;  // the list's own form and repeats were checked
  DeliveryOwners committed_deliveries;    // the list's deliveries, while it is checked
  // Added to the ledger side since the database side last passed.
  std::vector<std::string> facts_since_pass;
  std::unordered_set<std::string> commitments_since_pass;

  // The database side: at its last pass the database agreed with the ledger side as it stood,
  // in the state's epoch `at`.
  bool db_valid = false;
  state::EpochMark at;

  void clear() { *this = GateMemo{}; }
};

struct KnownDigest {
  bool valid = false;
  state::EpochMark at;
  std::string value;
};

// A restore's checkpoint as the restore that wrote it knows it: the file, by name, as it stood
// once written and restricted, and the digest of the pages it was copied from.
struct KnownCheckpoint {
  std::string name;
  FileStamp file;
  std::string digest;
};

using DigestFunction = core::Result<std::string> (*)(core::Connection& db);

// What a gate or a recording may remember and reuse. Every member may be null: the whole check.
struct GateContext {
  GateMemo* memo = nullptr;
  KnownDigest* digest = nullptr;
  state::ChangeLog* log = nullptr;
  DigestFunction take_digest = nullptr;  // database_digest when null
  // The state's epoch; none for a database outside a state.
  const state::Epoch* epoch = nullptr;
  // The first whole comparison of the database with the ledger's history has been answered
  // already, as a pass, on these very bytes: it is taken as passed once.
  bool history_vouched = false;
  // The database's facts read beside the start-up verification, for the first whole comparison.
  FactsAhead* facts_ahead = nullptr;
  // The checkpoint this process's last restore wrote: its digest while the file is unwritten since.
  const KnownCheckpoint* checkpoint = nullptr;
};

// The name under which the gate's pass is kept in the change log.
inline constexpr const char* kGateCheck = "recovery-gate";

core::Status run_gate(const std::string& data_dir, core::Connection& db, GateContext& ctx);
// An empty `before_digest` is taken inside, with the target, in one reading (digest_pair_now).
core::Status run_record(const std::string& data_dir, core::Connection& db, std::string_view before_digest,
                        std::string_view actor_id, std::string_view kind, std::string_view entity_id,
                        GateContext& ctx);

// Opens the ledger and verifies its chain, from the memo's prefix when the file is the one the
// memo describes (then without the file checks), otherwise from the start; brings the memo's
// ledger side up to date. The connection is returned open.
core::Result<core::Connection> read_ledger(const std::string& data_dir, GateMemo& memo);
// Appends through the ledger and keeps the memo's ledger side in step; the facts and commitments
// of a completed event are taken in unless `already_counted`.
core::Result<ChainEntry> append_to_ledger(const std::string& data_dir, core::Connection& ledger, GateMemo& memo,
                                          Event event, bool already_counted);
// Takes the facts and commitments of an event into the memo's ledger side.
core::Status absorb_event(GateMemo& memo, const Event& event);

// The scope of the database's change since its side of the memo last passed, when it is known.
std::optional<database::ChangeScope> change_since_pass(core::Connection& db, const GateMemo& memo, GateContext& ctx);

// The database's facts against the ledger side, whole or over the records a scope touched (and
// the records of facts the ledger took in since the pass).
struct FactDiff {
  std::size_t matched = 0;          // database facts with an equal ledger fact
  std::size_t ledger_compared = 0;  // ledger facts among the compared records
  bool unreconciled = false;        // a database fact whose kind and id the ledger lacks
  std::vector<Fact> unmatched;      // database facts with no equal ledger fact, in fact order
};
core::Result<FactDiff> diff_facts(core::Connection& db, const GateMemo& memo,
                                  const std::optional<database::ChangeScope>& scope, FactsAhead* ahead = nullptr);
// The gate's comparison of facts: the codes of a whole comparison. A whole comparison takes the
// facts `ahead` read when they are still the database's.
core::Status check_facts(core::Connection& db, const GateMemo& memo, const std::optional<database::ChangeScope>& scope,
                         FactsAhead* ahead = nullptr);
// The gate's check of the validated delivery history against the ledger's commitments. A whole
// check takes the rows `ahead` read when they are still the database's.
core::Status check_commitments(core::Connection& db, GateMemo& memo, const std::optional<database::ChangeScope>& scope,
                               FactsAhead* ahead = nullptr);
// The invoices whose commitments the scope and the ledger's new commitments may concern.
std::set<std::string> commitment_scope(const GateMemo& memo, const database::ChangeScope& scope);

// The digest of the database, reused when `known` describes the connection as it stands.
core::Result<std::string> digest_now(core::Connection& db, GateContext& ctx);
// Inside a financial write whose digest before BEGIN was left to be taken now: that digest (the
// committed content) and the digest of the connection's view, from one reading where the change
// log names the rows the transaction touched. The current one is remembered.
core::Result<DigestPair> digest_pair_now(core::Connection& db, GateContext& ctx);
// Remembers `value` as the digest of the connection as it stands now.
void remember_digest(core::Connection& db, GateContext& ctx, std::string value);
// After a write that cannot change the digest (the binding row): the known value, if it held just
// before, holds for the new content mark too.
void carry_digest(core::Connection& db, GateContext& ctx, bool held_before);
bool digest_holds(core::Connection& db, const GateContext& ctx);

}  // namespace quillance::recovery
