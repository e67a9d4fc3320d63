#pragma once
// The recovery ledger as the application state holds it: the gate before every request and
// after every financial COMMIT, and the recording of every financial write.
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_stamp.hpp"
#include "recovery/commitments.hpp"
#include "recovery/events.hpp"
#include "recovery/ledger.hpp"
#include "recovery/preflight_marks.hpp"
#include "state/app_state.hpp"

namespace quillance::recovery {

// The digest of the whole database is taken by `database_digest` unless another function is
// given: the reference-data generator stands a cheap one in for the years of history it writes.
using DigestFunction = core::Result<std::string> (*)(core::Connection& db);
std::unique_ptr<state::FinancialLedger> make_recovery_guard(DigestFunction take_digest = nullptr);
// The start-up's guard: its first gate takes the digest and the history comparison of the
// rehearsal the preflight passed, while the files are those the rehearsal copied.
std::unique_ptr<state::FinancialLedger> make_recovery_guard(std::optional<PassedRehearsal> rehearsal);

// For a restore, which writes the ledger and replaces the database outside the gate and the
// recording, so that the gate that closes it need not read again what it knows.
//
// Appends `event` through `ledger` (open on the state's ledger file). When the file is still
// exactly the one the guard last verified (same identity, size and times: nothing wrote it since),
// what the guard remembers of the ledger follows the append; otherwise it is dropped and the next
// gate verifies the ledger whole.
core::Result<ChainEntry> append_through_guard(state::AppState& state, core::Connection& ledger, Event event);
// `value` is the digest of the state's database as it stands now: the caller knows it from a
// reading of the same pages. Held only for the connection's present content mark, like any digest
// the guard takes itself.
void vouch_for_digest(state::AppState& state, std::string value);
// `facts` and `held` are collect_financial_facts' and read_held_history's answers for the state's
// database as it stands now, read on a copy of the same pages. The next whole comparison of the
// history takes them, while the connection's content mark is the present one.
void vouch_for_history(state::AppState& state, std::vector<Fact> facts, std::shared_ptr<const HeldHistory> held);
// The checkpoint file `name` of the data folder, as `file` stamps it, holds pages whose digest is
// `digest`: the restore that wrote it copied them from the live database while that digest held.
// Held while the file is unwritten since, for the gate that closes the restore.
void vouch_for_checkpoint(state::AppState& state, std::string name, platform::FileStamp file, std::string digest);

}  // namespace quillance::recovery
