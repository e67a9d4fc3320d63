/*
 * Builds Event values in memory, a fresh one on each call, so a test can alter its copy freely.
 * The financial and restore builders start from sample_genesis and overwrite what differs, so a
 * change there reaches all three. The digests chain: genesis stays at A, financial goes from A to
 * B, restore returns from B to A.
 */
#pragma once
// Sample recovery events for the tests of this module: valid events of every stage with fixed
// identities, so a test changes one field and shows what that field does.
#include <cstdio>
#include <string>

#include "recovery/events.hpp"

namespace quillance::recovery::testing {

inline const std::string kDatabaseId = "11111111-1111-4111-8111-111111111111";
inline const std::string kLedgerId = "22222222-2222-4222-8222-222222222222";
inline const std::string kActor = "44444444-4444-4444-8444-444444444444";
inline const std::string kInvoice = "55555555-5555-4555-8555-555555555555";
inline const std::string kDigestA = std::string(64, 'a');
inline const std::string kDigestB = std::string(64, 'b');

// The number is written in hex: 26 gives 0000001a-0000-4000-8000-00000000001a. These 36 characters
// and the terminator fit in buf.
inline std::string uuid_n(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012x", n, n);
  return buf;
}

inline Event sample_genesis() {
  Event e;
  e.version = 1;
  e.database_id = kDatabaseId;
  e.ledger_id = kLedgerId;
  e.operation = "33333333-3333-4333-8333-333333333333";
  e.stage = "genesis";
  e.before = kDigestA;
  e.target = kDigestA;
  return e;
}

inline Fact sample_invoice_fact() {
  return Fact{"invoice", kInvoice, "FAC-2026-0001", "validated", "2026-03-01 10:00:00", std::string(64, 'c')};
}

inline Event sample_financial(const std::string& operation, int version = 2) {
  Event e = sample_genesis();
  e.version = static_cast<std::uint32_t>(version);
  e.operation = operation;
  e.stage = "financial_prepared";
  e.actor = kActor;
  e.before = kDigestA;
  e.target = kDigestB;
  e.financial = {sample_invoice_fact()};
  // Other versions leave commitments empty. Both pairs name kInvoice, the invoice of the fact
  // above, so the two must change together.
  if (version == 3) {
    e.commitments = {Commitment{kInvoice, std::string(64, 'd'),
                                {{"66666666-6666-4666-8666-666666666661", kInvoice},
                                 {"66666666-6666-4666-8666-666666666662", kInvoice}}}};
  }
  return e;
}

// Keeps version 1 from genesis, unlike sample_financial, which defaults to 2.
inline Event sample_restore(const std::string& operation) {
  Event e = sample_genesis();
  e.operation = operation;
  e.stage = "restore_prepared";
  e.actor = kActor;
  e.before = kDigestB;
  e.target = kDigestA;
  e.checkpoint = "before-restore-" + uuid_n(9) + ".db";
  return e;
}

}  // namespace quillance::recovery::testing
