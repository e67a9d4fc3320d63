#pragma once
// The records of the recovery ledger: the event stored in every row, the commitment of an invoice
// made from delivery notes, and the financial fact. Each has one canonical JSON text, written by
// the recovery writer, hashed, and compared byte for byte when the chain is verified.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quillance::recovery {

struct Commitment {
  std::string invoice_id;
  std::string source_digest;
  // [delivery_id, invoice_id] pairs, ascending, none twice.
  std::vector<std::pair<std::string, std::string>> deliveries;
};

struct Fact {
  std::string kind;  // "invoice", "credit", "payment", "payment_reversal"
  std::string id;
  std::optional<std::string> number;
  std::string state;
  std::optional<std::string> state_time;
  std::string digest;
};

struct Event {
  std::uint32_t version = 1;
  std::string database_id;
  std::string ledger_id;
  std::int64_t seq = 0;
  std::string previous;
  std::string operation;
  std::string stage;
  std::string actor;
  std::string timestamp;
  std::string before;
  std::string target;
  std::string checkpoint;
  std::vector<Commitment> commitments;
  std::vector<Fact> financial;
};

// Stage names.
inline constexpr std::string_view kStageGenesis = "genesis";
inline constexpr std::string_view kStageFinancialPrepared = "financial_prepared";
inline constexpr std::string_view kStageFinancialCompleted = "financial_completed";
inline constexpr std::string_view kStageFinancialAborted = "financial_aborted";
inline constexpr std::string_view kStageRestorePrepared = "restore_prepared";
inline constexpr std::string_view kStageRestoreCompleted = "restore_completed";
inline constexpr std::string_view kStageRestoreAborted = "restore_aborted";

bool is_prepared_stage(std::string_view stage);

// The canonical body. Fails only on a text that is not well-formed UTF-8 (a writer failure,
// which the callers answer as "RECOVERY_STORAGE_ERROR").
core::Result<std::string> serialize_ledger_event(const Event& event);
// Writes the body onto `out` (cleared first); false on a writer failure.
bool serialize_ledger_event_into(const Event& event, std::string& out);
// A fact's own canonical text (the form it has inside `financial`).
core::Result<std::string> serialize_fact(const Fact& fact);

// The strict readers. A failure carries no code of its own; the chain answers
// "RECOVERY_CHAIN_INVALID" for it.
std::optional<Event> read_ledger_event(std::string_view text);
// The same reader into an existing event, whose texts keep their storage: the chain check reads
// hundreds of thousands of bodies. On false the event holds no meaningful value.
bool read_ledger_event_into(std::string_view text, Event& event);

bool facts_equal(const Fact& a, const Fact& b);
bool commitments_equal(const Commitment& a, const Commitment& b);
bool contains_commitment(const std::vector<Commitment>& list, const Commitment& c);
// A closing event repeats the event it closes: operation, before, target, checkpoint, actor,
// version, facts and commitments in order.
bool closing_matches_prepared(const Event& closing, const Event& prepared);

// The closing event of a prepared one: an exact copy with the stage replaced by
// "<family>_completed" or "<family>_aborted".
Event closing_event(const Event& prepared, bool completed);

// The stage-by-stage shape of an event: version, facts, commitments and their content.
bool check_event_shape(const Event& event);

// 64 characters 0-9, a-f.
bool is_hex_digest(std::string_view text);
// An RFC 3339 date-time: "T", "t" or a space between date and time, an optional fraction, "Z",
// "z" or a numeric offset.
bool is_rfc3339_timestamp(std::string_view text);

}  // namespace quillance::recovery
