#include "recovery/gate_memo.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "core/parallel.hpp"
#include "recovery/digest.hpp"
#include "recovery/events.hpp"
#include "recovery/sha256_stream.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

core::Result<FactPrint> fact_print(const Fact& fact) {
  auto text = serialize_fact(fact);
  if (!text) return core::pass(text);
  Sha256Stream hash;
  hash.update(*text);
  FactPrint print{};
  if (!hash.final_bytes(print)) return core::fail("RECOVERY_STORAGE_ERROR");
  return print;
}

std::string fact_key(std::string_view kind, std::string_view id) {
  std::string key;
  key.reserve(kind.size() + 1 + id.size());
  key.append(kind);
  key.push_back('\0');
  key.append(id);
  return key;
}

namespace {

constexpr std::size_t kPrintsAtOnce = 4096;

// fact_print of every fact, slot by slot, on up to one thread per core.
std::vector<core::Result<FactPrint>> fact_prints(const std::vector<Fact>& facts) {
  std::vector<core::Result<FactPrint>> out(facts.size(), core::Result<FactPrint>(FactPrint{}));
  const unsigned threads = std::clamp(core::usable_cores(), 1u, 8u);
  constexpr std::size_t kSlice = 1024;
  core::run_in_parallel(threads, (facts.size() + kSlice - 1) / kSlice, [&](std::size_t slice) {
    const std::size_t from = slice * kSlice;
    for (std::size_t i = from; i < std::min(facts.size(), from + kSlice); ++i) {
      try {
        out[i] = fact_print(facts[i]);
      } catch (...) {
        out[i] = core::fail("RECOVERY_STORAGE_ERROR");
      }
    }
  });
  return out;
}

}  // namespace

bool digest_holds(core::Connection& db, const GateContext& ctx) {
  if (ctx.digest == nullptr || ctx.log == nullptr || !ctx.digest->valid) return false;
  return state::epoch_current(ctx.digest->at, db, ctx.log, ctx.epoch);
}

void remember_digest(core::Connection& db, GateContext& ctx, std::string value) {
  // Without the change log a rolled-back transaction could not be told from a committed one.
  if (ctx.digest == nullptr || ctx.log == nullptr) return;
  auto at = state::read_epoch(db, ctx.log, ctx.epoch);
  if (!at) {
    ctx.digest->valid = false;
    return;
  }
  *ctx.digest = KnownDigest{true, *at, std::move(value)};
}

void carry_digest(core::Connection& db, GateContext& ctx, bool held_before) {
  if (ctx.digest == nullptr) return;
  if (!held_before) {
    ctx.digest->valid = false;
    return;
  }
  std::string value = std::move(ctx.digest->value);
  remember_digest(db, ctx, std::move(value));
}

namespace {

// Inside a write transaction the digest spreads its reading only when the change log can name
// every row the transaction touched; otherwise the caller's connection reads it alone.
core::Result<std::string> take_digest(core::Connection& db, GateContext& ctx) {
  if (ctx.take_digest != nullptr) return ctx.take_digest(db);
  if (ctx.log != nullptr && sqlite3_txn_state(db.get(), nullptr) == SQLITE_TXN_WRITE) {
    auto trusted = ctx.log->trusted(db);
    if (trusted && *trusted) {
      if (auto rows = ctx.log->open_transaction_rows()) return database_digest(db, *rows);
    }
  }
  return database_digest(db);
}

}  // namespace

core::Result<DigestPair> digest_pair_now(core::Connection& db, GateContext& ctx) {
  std::optional<OpenRows> rows;
  if (ctx.log != nullptr && sqlite3_txn_state(db.get(), nullptr) == SQLITE_TXN_WRITE) {
    auto trusted = ctx.log->trusted(db);
    if (trusted && *trusted) rows = ctx.log->open_transaction_rows();
  }
  auto pair = database_digest_pair(db, rows ? &*rows : nullptr);
  if (!pair) {
    if (ctx.digest != nullptr) ctx.digest->valid = false;
    return pair;
  }
  remember_digest(db, ctx, pair->current);
  return pair;
}

core::Result<std::string> digest_now(core::Connection& db, GateContext& ctx) {
  if (digest_holds(db, ctx)) return ctx.digest->value;
  // The epoch before the reading, which the value is remembered for only while it still holds
  // after: a commit by another connection during the reading would otherwise have a value read
  // from the content before it remembered for the content after it.
  std::optional<state::EpochMark> before;
  if (ctx.digest != nullptr && ctx.log != nullptr) {
    if (auto at = state::read_epoch(db, ctx.log, ctx.epoch)) before = *at;
  }
  auto taken = take_digest(db, ctx);
  if (!taken) {
    if (ctx.digest != nullptr) ctx.digest->valid = false;
    return taken;
  }
  if (before && state::epoch_current(*before, db, ctx.log, ctx.epoch)) {
    *ctx.digest = KnownDigest{true, *before, *taken};
  } else if (ctx.digest != nullptr) {
    ctx.digest->valid = false;
  }
  return taken;
}


namespace {

void keep_tail(GateMemo& memo, const ChainEntry& entry) {
  memo.tail.push_back(entry);
  if (memo.tail.size() > 3) memo.tail.erase(memo.tail.begin());
}

bool commitment_invoice_less(const Commitment& a, const Commitment& b) { return a.invoice_id < b.invoice_id; }

// What a reading of the chain takes in is appended to the commitment list and put in order once,
// when the reading ends: put in place one by one, each moved the later half of a list of years,
// which on the five-year reference data was a tenth of the whole reading of the chain.
struct CommitmentIntake {
  std::size_t sorted = 0;                 // memo.commitments[0, sorted) stand in order
  std::unordered_set<std::string> added;  // the invoices appended after them
};

// Takes an event in; with `intake`, its new commitments are appended rather than put in place.
core::Status take_in(GateMemo& memo, const Event& event, CommitmentIntake* intake) {
  if (event.stage != kStageFinancialCompleted) return {};
  for (const Fact& fact : event.financial) {
    auto print = fact_print(fact);
    if (!print) return core::pass(print);
    std::string key = fact_key(fact.kind, fact.id);
    auto [it, inserted] = memo.facts.emplace(key, *print);
    if (!inserted) {
      memo.facts_repeated = true;
      continue;
    }
    memo.facts_since_pass.push_back(std::move(key));
  }
  static const std::vector<Commitment> kNoCommitments;
  for (const Commitment& c : event.commitments) {
    const auto sorted_end = memo.commitments.begin() +
                            static_cast<std::ptrdiff_t>(intake != nullptr ? intake->sorted : memo.commitments.size());
    auto at = std::lower_bound(memo.commitments.begin(), sorted_end, c, commitment_invoice_less);
    if ((at != sorted_end && at->invoice_id == c.invoice_id) ||
        (intake != nullptr && intake->added.contains(c.invoice_id))) {
      memo.commitments_repeated = true;
      continue;
    }
    // A checked list stays checked when the new entry passes against it: a chain of years is
    // then checked once, not once more with every validation from notes. The entry's invoice is
    // in no part of the list (above), so it passes against the list as against an empty one.
    if (memo.commitment_list_checked &&
        commitment_list_still_passes(kNoCommitments, memo.committed_deliveries, {}, {c})) {
      for (const auto& [delivery, invoice] : c.deliveries) memo.committed_deliveries.emplace(delivery, invoice);
    } else {
      memo.commitment_list_checked = false;
      memo.committed_deliveries.clear();
    }
    if (intake != nullptr) {
      intake->added.insert(c.invoice_id);
      memo.commitments.push_back(c);
    } else {
      memo.commitments.insert(at, c);
    }
    memo.commitments_since_pass.insert(c.invoice_id);
  }
  return {};
}

// Puts the appended commitments in order among the others; no invoice stands twice in the list.
void finish_intake(GateMemo& memo, CommitmentIntake& intake) {
  const auto middle = memo.commitments.begin() + static_cast<std::ptrdiff_t>(intake.sorted);
  std::sort(middle, memo.commitments.end(), commitment_invoice_less);
  std::inplace_merge(memo.commitments.begin(), middle, memo.commitments.end(), commitment_invoice_less);
  intake = CommitmentIntake{memo.commitments.size(), {}};
}

}  // namespace

core::Status absorb_event(GateMemo& memo, const Event& event) { return take_in(memo, event, nullptr); }

core::Result<core::Connection> read_ledger(const std::string& data_dir, GateMemo& memo) {
  const std::string path = ledger_path(data_dir);
  const auto stamp = stamp_file(path);
  const bool known = memo.ledger_valid && stamp && *stamp == memo.ledger;
  if (!known) {
    // Another file, or one changed behind the memo's back: everything about the ledger is read
    // again, and the database side cannot be compared over a change alone either.
    memo.clear();
  }
  auto opened = known ? open_verified_ledger(data_dir) : open_ledger(data_dir);
  if (!opened) {
    memo.clear();
    return opened;
  }
  std::optional<VerifiedPrefix> prefix;
  if (known) prefix = std::move(memo.prefix);
  memo.ledger_valid = false;
  // Each entry is taken in as soon as it is verified, rather than all kept and taken in after:
  // a chain of years is then never held whole. The chain's own failure still comes first, then
  // the first entry that could not be taken in.
  bool cleared = false;
  core::Status absorbed;
  CommitmentIntake intake{memo.commitments.size(), {}};
  auto verified = verify_ledger_chain_after(*opened, std::move(prefix), [&](ChainEntry&& entry, bool from_start) {
    // A prefix the file no longer matched was verified from the start: nothing remembered holds.
    if (from_start && !cleared) {
      memo.clear();
      intake = CommitmentIntake{};
      cleared = true;
    }
    if (!absorbed) return;
    absorbed = take_in(memo, entry.event, &intake);
    if (absorbed) keep_tail(memo, entry);
  });
  finish_intake(memo, intake);
  if (!verified) {
    memo.clear();
    return core::pass(verified);
  }
  if (verified->from_start && !cleared) memo.clear();
  if (!absorbed) {
    memo.clear();
    return core::pass(absorbed);
  }
  memo.prefix = std::move(verified->prefix);
  // Every caller holds the data-folder lock, so nothing appends between the read and this look.
  const auto after = stamp_file(path);
  memo.ledger_valid = after.has_value();
  if (after) memo.ledger = *after;
  return opened;
}

core::Result<ChainEntry> append_to_ledger(const std::string& data_dir, core::Connection& ledger, GateMemo& memo,
                                          Event event, bool already_counted) {
  auto stored = append_ledger_event(ledger, std::move(event));
  if (!stored) {
    memo.clear();
    return stored;
  }
  if (!already_counted) {
    if (auto s = absorb_event(memo, stored->event); !s) {
      memo.clear();
      return core::pass(s);
    }
  }
  keep_tail(memo, *stored);
  // The prefix follows the chain the gate itself extended; a later read checks this row again
  // only through its successors.
  memo.prefix.seq = stored->event.seq;
  memo.prefix.hash = stored->hash;
  memo.prefix.last = *stored;
  memo.prefix.operations.insert(stored->event.operation);
  const auto after = stamp_file(ledger_path(data_dir));
  if (after) {
    memo.prefix.size = after->size;
    memo.ledger = *after;
  } else {
    memo.ledger_valid = false;
  }
  return stored;
}

std::optional<database::ChangeScope> change_since_pass(core::Connection& db, const GateMemo& memo, GateContext& ctx) {
  if (ctx.log == nullptr || !memo.db_valid || !memo.ledger_valid || memo.at.connection != db.get() ||
      (ctx.epoch != nullptr && memo.at.generation != ctx.epoch->generation())) {
    return std::nullopt;
  }
  auto trusted = ctx.log->trusted(db);
  if (!trusted || !*trusted) return std::nullopt;
  return ctx.log->scope_since(kGateCheck, true);
}

namespace {


// The ledger keys a record may have facts under.
void candidate_keys(const FactKeys& keys, std::vector<std::string>& out) {
  for (const std::string& id : keys.documents) {
    out.push_back(fact_key("credit", id));
    out.push_back(fact_key("invoice", id));
  }
  for (const std::string& id : keys.payments) out.push_back(fact_key("payment", id));
  for (const std::string& id : keys.reversals) out.push_back(fact_key("payment_reversal", id));
}

void add_key(FactKeys& keys, const std::string& key) {
  const auto nul = key.find('\0');
  const std::string_view kind(key.data(), nul);
  std::string id = key.substr(nul + 1);
  if (kind == "invoice" || kind == "credit") {
    keys.documents.insert(std::move(id));
  } else if (kind == "payment") {
    keys.payments.insert(std::move(id));
  } else {
    keys.reversals.insert(std::move(id));
  }
}

}  // namespace

core::Result<FactDiff> diff_facts(core::Connection& db, const GateMemo& memo,
                                  const std::optional<database::ChangeScope>& scope, FactsAhead* ahead) {
  FactDiff diff;
  std::vector<Fact> facts;
  if (scope) {
    auto keys = fact_keys_touched(db, *scope);
    if (!keys) return core::pass(keys);
    for (const std::string& key : memo.facts_since_pass) add_key(*keys, key);
    std::vector<std::string> candidates;
    candidate_keys(*keys, candidates);
    for (const std::string& key : candidates) diff.ledger_compared += memo.facts.count(key);
    auto found = collect_financial_facts_of(db, *keys);
    if (!found) return core::pass(found);
    facts = std::move(*found);
  } else {
    diff.ledger_compared = memo.facts.size();
    std::optional<core::Result<std::vector<Fact>>> read;
    if (ahead != nullptr) read = ahead->take(db);
    auto found = read ? std::move(*read) : collect_financial_facts(db);
    if (!found) return core::pass(found);
    facts = std::move(*found);
  }
  // A whole database's facts are many: their prints are taken on several threads first, then
  // compared in order, so the first failure met is the same.
  std::vector<core::Result<FactPrint>> prints;
  if (facts.size() >= kPrintsAtOnce) prints = fact_prints(facts);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    Fact& fact = facts[i];
    auto it = memo.facts.find(fact_key(fact.kind, fact.id));
    if (it == memo.facts.end()) {
      diff.unreconciled = true;
      diff.unmatched.push_back(std::move(fact));
      continue;
    }
    auto print = prints.empty() ? fact_print(fact) : std::move(prints[i]);
    if (!print) return core::pass(print);
    if (*print == it->second) {
      ++diff.matched;
    } else {
      diff.unmatched.push_back(std::move(fact));
    }
  }
  return diff;
}

core::Status check_facts(core::Connection& db, const GateMemo& memo, const std::optional<database::ChangeScope>& scope,
                         FactsAhead* ahead) {
  if (memo.facts_repeated) return core::fail("RECOVERY_CHAIN_INVALID");
  auto diff = diff_facts(db, memo, scope, ahead);
  if (!diff) return core::pass(diff);
  if (diff->unmatched.empty() && diff->matched == diff->ledger_compared) return {};
  return core::fail(diff->unreconciled ? kUnreconciled : kHistoryConflict);
}

std::set<std::string> commitment_scope(const GateMemo& memo, const database::ChangeScope& scope) {
  std::set<std::string> invoices = commitment_invoices_touched(scope);
  invoices.insert(memo.commitments_since_pass.begin(), memo.commitments_since_pass.end());
  return invoices;
}

core::Status check_commitments(core::Connection& db, GateMemo& memo, const std::optional<database::ChangeScope>& scope,
                               FactsAhead* ahead) {
  if (memo.commitments_repeated) return core::fail("RECOVERY_CHAIN_INVALID");
  if (!scope) {
    auto whole = verify_validated_history(db, memo.commitments, ahead != nullptr ? ahead->held(db) : nullptr);
    // The whole check takes the list's own checks first: a pass says the list passes them.
    if (whole && !memo.commitment_list_checked) {
      memo.commitment_list_checked = true;
      memo.committed_deliveries = delivery_owners(memo.commitments);
    }
    return whole;
  }
  if (!memo.commitment_list_checked) {
    // A list that breaks its own rules is answered exactly as the whole check answers it.
    if (!check_commitment_list(memo.commitments)) return verify_validated_history(db, memo.commitments);
    memo.commitment_list_checked = true;
    memo.committed_deliveries = delivery_owners(memo.commitments);
  }
  // In the list's order, as the whole check takes them: both ascend by invoice id.
  const std::set<std::string> invoices = commitment_scope(memo, *scope);
  for (const std::string& invoice : invoices) {
    const Commitment* c = find_commitment(memo.commitments, invoice);
    if (c == nullptr) continue;
    if (auto s = verify_commitment_held(db, *c); !s) return s;
  }
  return verify_validated_batch_count(db, memo.commitments.size());
}

}  // namespace quillance::recovery
