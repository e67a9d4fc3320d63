/*
 * Checks how delivery commitments are collected, compared with stored ownership and narrowed to
 * the invoices a change touched. A commitment ties one invoice to its batch's source digest and
 * its delivery pairs, and the tests read it from database rows, from ledger events or build it by
 * hand. Each Db is a fresh fixture that takes damaging SQL, so a list is collected first and the
 * rows or the list are altered afterwards. The faster forms (keyed collection, rows read in
 * advance, the check of a changed list) are held to the answer of the whole form.
 */
#include "recovery/commitments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "recovery/test_events.hpp"
#include "state/change_log.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace quillance::recovery::commitments_test {
namespace {

using testing::uuid_n;

const std::string kUser = uuid_n(900);
const std::string kOrder = uuid_n(901);
// Ids chosen so that the order of creation is not the order of ids.
const std::string kA = uuid_n(0x2a), kB = uuid_n(0x1b), kDraft = uuid_n(0x30), kBig = uuid_n(0x40);
// Deliveries of the small invoices: kD3 and kD1 belong to kA, kD2 to kB and kD4 to the draft.
const std::string kD1 = uuid_n(0x101), kD2 = uuid_n(0x102), kD3 = uuid_n(0x103), kD4 = uuid_n(0x104);
const std::string kDigestA(64, 'a'), kDigestB(64, 'b');

// Success gives the empty string, so a table of cases can hold the expected outcome, pass or
// failure, in one text field.
std::string code_of(const core::Status& s) { return s ? "" : s.error().code; }
template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? "" : r.error().code;
}

// The newest schema with its guards dropped and foreign keys off: the checks must judge rows the
// program would never write.
struct Db {
  core::Connection db = quillance::testing::migrated_db();

  Db() {
    // The names are gathered and the statement closed before the first drop, so the schema is not
    // altered under the query that reads it.
    std::vector<std::string> triggers;
    {
      auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type='trigger'");
      while (st && *st->step()) triggers.push_back(st->column_text(0));
    }
    for (const auto& t : triggers) exec("DROP TRIGGER \"" + t + "\"");
    exec("PRAGMA foreign_keys=OFF");
    // Two validated invoices from delivery notes, one of them with many deliveries, and a draft
    // whose batch is only reserved.
    invoice(kA, "validated", "validated", kDigestA, {kD3, kD1});
    // Created after kA although its id is smaller (0x1b against 0x2a), so a result in creation
    // order would fail the order checks.
    invoice(kB, "validated", "validated", kDigestB, {kD2});
    invoice(kDraft, "draft", "reserved", kDigestA, {kD4});
    std::vector<std::string> many;
    // 7 and 25 share no factor, so the offsets 0, 7, 14, 21, 3 and so on hit each of 0 to 24 once:
    // 25 distinct ids, inserted out of order.
    for (int i = 0; i < 25; ++i) many.push_back(uuid_n(0x200 + (i * 7) % 25));
    invoice(kBig, "validated", "validated", kDigestB, many);
  }

  // ASSERT_TRUE returns from this function only. The caller runs on after a failure, and the
  // printed SQL tells which statement it was.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
  void run(const std::string& sql, const std::vector<core::SqlValue>& params) {
    quillance::testing::seed(db, sql, params);
  }
  // Writes one invoice with its batch, and a link and a claim for each delivery, which is the
  // consistent state that the damage cases then break. The batch id is "batch-" plus the invoice
  // id and the number is "N-" plus it; later SQL finds rows by these forms.
  void invoice(const std::string& id, const std::string& status, const std::string& state, const std::string& digest,
               const std::vector<std::string>& deliveries) {
    run("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,status,"
        "created_by) VALUES(?1,'invoice','N-'||?1,'c','{}','{}','2025-03-10',?2,?3)",
        {id, status, kUser});
    const std::string batch = "batch-" + id;
    run("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,transition_by,"
        "created_by) VALUES(?1,?2,?3,?4,1,?5,?6,?6)",
        {batch, id, kOrder, state, digest, kUser});
    // Positions follow the order given, not the ids: for kA, kD3 gets 0 and kD1 gets 1.
    std::int64_t position = 0;
    for (const auto& d : deliveries) {
      run("INSERT INTO invoice_delivery_links(batch_id,invoice_id,order_id,delivery_id,position) VALUES(?1,?2,?3,?4,?5)",
          {batch, id, kOrder, d, position++});
      run("INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) "
          "VALUES(?1,?2,?3,?4,?5)",
          {d, batch, id, kOrder, kUser});
    }
  }
};

// Flattens a list to text, one line per invoice, so that a failed comparison prints readably. A
// delivery is followed by "/" and its owner only when the pair names another invoice. Only four
// characters of the digest are shown, which is enough here because each test digest repeats a
// single letter.
std::string show(const std::vector<Commitment>& list) {
  std::string out;
  for (const auto& c : list) {
    out += c.invoice_id + " " + c.source_digest.substr(0, 4) + ":";
    for (const auto& [d, i] : c.deliveries) out += " " + d + (i == c.invoice_id ? "" : "/" + i);
    out += "\n";
  }
  return out;
}

TEST(DeliveryCommitments, TheDatabaseCommitmentsAreItsValidatedBatchesWithEveryLink) {
  Db d;
  auto all = collect_commitments(d.db);
  ASSERT_TRUE(all) << all.error().code;
  // kA, kB and kBig; the draft has a batch, links and claims too, but its batch is reserved.
  ASSERT_EQ(all->size(), 3u);
  // Ascending by invoice id: 0x1b, 0x2a, 0x40.
  EXPECT_EQ((*all)[0].invoice_id, kB);
  EXPECT_EQ((*all)[1].invoice_id, kA);
  EXPECT_EQ((*all)[2].invoice_id, kBig);
  EXPECT_EQ((*all)[1].source_digest, kDigestA);
  // Stored as kD3 then kD1, the pairs come back sorted by delivery id.
  EXPECT_EQ((*all)[1].deliveries, (std::vector<std::pair<std::string, std::string>>{{kD1, kA}, {kD3, kA}}));
  EXPECT_EQ((*all)[2].deliveries.size(), 25u);
  EXPECT_TRUE(std::is_sorted((*all)[2].deliveries.begin(), (*all)[2].deliveries.end()));

  // Only the links are read: a link whose claim is gone still counts, and a claim without a link
  // does not.
  d.run("DELETE FROM active_delivery_claims WHERE delivery_id=?1", {kD1});
  d.run("INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) VALUES(?1,?2,?3,?4,?5)",
        {uuid_n(0x1ff), "batch-" + kB, kB, kOrder, kUser});
  auto again = collect_commitments(d.db);
  ASSERT_TRUE(again);
  EXPECT_EQ(show(*again), show(*all));

  // The keyed form is the whole one restricted to its invoices; a draft's batch has none.
  auto some = collect_commitments_of(d.db, {kA, kDraft, uuid_n(0x999)});
  ASSERT_TRUE(some);
  // Of the three ids asked for, only kA has a validated batch; the draft and the unknown id are
  // left out without an error.
  EXPECT_EQ(show(*some), show({(*all)[1]}));
  // An empty set of ids means no invoices, not an absent filter.
  auto none = collect_commitments_of(d.db, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // An invoice id that is not UTF-8 reads sanitised, with the links the sanitised text names.
  {
    Db bad;
    // The byte 0xff cannot occur in UTF-8, so raw and clean are different texts and rows can be
    // stored under either one.
    const std::string raw = "\xff" + uuid_n(0x55).substr(1), clean = core::sanitize_utf8(raw);
    bad.invoice(raw, "validated", "validated", kDigestA, {uuid_n(0x155)});
    // This link carries the sanitised id and a batch id that has no batch. The commitment is
    // expected to hold this delivery, 0x156, and not 0x155, which is linked under the raw bytes;
    // so links are matched by the sanitised invoice id and not by batch.
    bad.run("INSERT INTO invoice_delivery_links(batch_id,invoice_id,order_id,delivery_id,position) VALUES(?1,?2,?3,?4,0)",
            {"elsewhere", clean, kOrder, uuid_n(0x156)});
    auto got = collect_commitments(bad.db);
    ASSERT_TRUE(got);
    auto it = std::find_if(got->begin(), got->end(), [&](const Commitment& c) { return c.invoice_id == clean; });
    ASSERT_NE(it, got->end());
    EXPECT_EQ(it->deliveries, (std::vector<std::pair<std::string, std::string>>{{uuid_n(0x156), clean}}));
  }

  // A value the row reader cannot give as a text is a conflict, not a commitment.
  d.run("UPDATE invoice_delivery_links SET delivery_id=x'01' WHERE delivery_id=?1", {kD2});
  EXPECT_EQ(code_of(collect_commitments(d.db)), "RECOVERY_OWNERSHIP_CONFLICT");
}

// The three pieces, in the order they make up the whole check.
core::Status by_pieces(core::Connection& db, const std::vector<Commitment>& list) {
  // The list is judged on its own before any row is read, so its faults win over those of the
  // database.
  if (auto s = check_commitment_list(list); !s) return s;
  for (const auto& c : list) {
    if (auto s = verify_commitment_held(db, c); !s) return s;
  }
  // The loop looks only at invoices the list names, so a validated batch that nobody committed
  // shows up only in this count: with three validated and two committed, the answer is
  // RECOVERY_UNTRUSTED_VALIDATED_HISTORY.
  return verify_validated_batch_count(db, list.size());
}

TEST(DeliveryCommitments, ValidatedHistoryHoldsExactlyTheCommittedOwnership) {
  using List = std::vector<Commitment>;
  // One departure from agreement: edit alters the collected list, damage is SQL run on the
  // database after collecting, and code is the expected error, empty for a pass.
  struct Case {
    const char* why;
    std::vector<std::string> damage;
    std::function<void(List&)> edit;
    std::string code;
  };
  auto nothing = [](List&) {};
  const std::vector<Case> cases = {
      {"the database's own commitments", {}, nothing, ""},
      {"pairs listed out of order are compared sorted, past twenty pairs too", {},
       [](List& l) {
         for (auto& c : l) std::reverse(c.deliveries.begin(), c.deliveries.end());
       },
       ""},
      {"no commitment for a validated batch", {}, [](List& l) { l.pop_back(); }, "RECOVERY_UNTRUSTED_VALIDATED_HISTORY"},
      {"an empty list while batches are validated", {}, [](List& l) { l.clear(); },
       "RECOVERY_UNTRUSTED_VALIDATED_HISTORY"},
      {"a commitment beyond the validated batches", {},
       [](List& l) {
         // l[0] is kB's commitment with a single pair, so the copy names kD4 once and repeats no
         // delivery.
         l.push_back(l[0]);
         l.back().invoice_id = kDraft;
         for (auto& p : l.back().deliveries) p = {kD4, kDraft};
       },
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"the same delivery twice in one commitment", {}, [](List& l) { l[1].deliveries.push_back(l[1].deliveries[0]); },
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"two commitments naming one delivery", {}, [](List& l) { l[0].deliveries[0].first = l[1].deliveries[0].first; },
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"one invoice committed twice", {}, [](List& l) { l.push_back(l[0]); }, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"an upper-case digest", {}, [](List& l) { l[0].source_digest = std::string(64, 'B'); },
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"an empty deliveries list", {}, [](List& l) { l[0].deliveries.clear(); }, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"an invoice id in upper case", {},
       [](List& l) {
         // The pairs are changed along with the invoice id, so they still name their own invoice
         // and the spelling alone is at fault.
         std::transform(l[1].invoice_id.begin(), l[1].invoice_id.end(), l[1].invoice_id.begin(), ::toupper);
         for (auto& p : l[1].deliveries) p.second = l[1].invoice_id;
       },
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"a pair of another invoice", {}, [](List& l) { l[1].deliveries[0].second = kB; }, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"the invoice is no longer validated", {"UPDATE commercial_documents SET status='draft' WHERE number='N-" + kA + "'"},
       nothing, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"the batch's digest changed", {"UPDATE invoice_delivery_batches SET source_digest='" + std::string(64, 'c') +
                                      "' WHERE invoice_id='" + kB + "'"},
       nothing, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"the batch is no longer validated",
       {"UPDATE invoice_delivery_batches SET state='released' WHERE invoice_id='" + kA + "'"}, nothing,
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"one more link, with its claim",
       {"INSERT INTO invoice_delivery_links VALUES('batch-" + kA + "','" + kA + "','" + kOrder + "','" + uuid_n(0x1fe) +
            "',9)",
        "INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) VALUES('" +
            uuid_n(0x1fe) + "','batch-" + kA + "','" + kA + "','" + kOrder + "','u')"},
       nothing, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"one more claim without a link",
       {"INSERT INTO active_delivery_claims(delivery_id,batch_id,invoice_id,order_id,claimed_by) VALUES('" +
        uuid_n(0x1fe) + "','batch-" + kA + "','" + kA + "','" + kOrder + "','u')"},
       nothing, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"a link without its claim", {"DELETE FROM active_delivery_claims WHERE delivery_id='" + kD1 + "'"}, nothing,
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"a claim held under another batch id",
       {"UPDATE active_delivery_claims SET batch_id='other' WHERE delivery_id='" + kD2 + "'"}, nothing,
       "RECOVERY_OWNERSHIP_CONFLICT"},
      {"an owned delivery that does not read as a text fails the reading",
       {"UPDATE invoice_delivery_links SET delivery_id=x'02' WHERE delivery_id='" + kD2 + "'",
        "UPDATE active_delivery_claims SET delivery_id=x'02' WHERE delivery_id='" + kD2 + "'"},
       nothing, "RECOVERY_STORAGE_ERROR"},
      {"an earlier commitment's conflict comes before a later one's unreadable row",
       {"UPDATE invoice_delivery_batches SET source_digest='" + std::string(64, 'c') + "' WHERE invoice_id='" + kB + "'",
        "UPDATE invoice_delivery_links SET delivery_id=x'03' WHERE delivery_id='" + kD1 + "'",
        "UPDATE active_delivery_claims SET delivery_id=x'03' WHERE delivery_id='" + kD1 + "'"},
       nothing, "RECOVERY_OWNERSHIP_CONFLICT"},
      {"the list's own faults come before the database's", {"DELETE FROM active_delivery_claims"},
       [](List& l) { l[0].source_digest = "short"; }, "RECOVERY_OWNERSHIP_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh database for each case, since the damage is not undone.
    Db d;
    // Collected before the damage, so the list keeps the ownership as it was while the rows move
    // away from it.
    auto list = collect_commitments(d.db);
    ASSERT_TRUE(list);
    c.edit(*list);
    for (const auto& sql : c.damage) d.exec(sql);
    EXPECT_EQ(code_of(verify_validated_history(d.db, *list)), c.code);
    EXPECT_EQ(code_of(by_pieces(d.db, *list)), c.code);
    // The same answer from the rows read for every invoice before the list was known.
    auto held = read_held_history(d.db);
    // This reading has to succeed for the cases with an unreadable delivery id too. Their error
    // comes out only when the commitment that owns the row is checked, which keeps an earlier
    // commitment's conflict ahead of it.
    ASSERT_TRUE(held);
    EXPECT_EQ(code_of(verify_validated_history(d.db, *list, held.get())), c.code);
  }

  // With nothing validated, nothing need be committed.
  Db empty;
  // Validated documents, links and claims stay behind; with no validated batch left, the empty
  // list still passes.
  empty.exec("DELETE FROM invoice_delivery_batches WHERE state='validated'");
  EXPECT_TRUE(verify_validated_history(empty.db, {}));
}

// The keyed form over random changes, with the application's change log telling which rows
// changed: the whole form restricted to the touched invoices is the keyed form, and the
// commitments of every other invoice are as they were.
TEST(DeliveryCommitments, TouchedInvoicesCoverEveryChangedCommitment) {
  Db base;
  quillance::testing::TempDir dir{"quillance-commitments"};
  const std::string path = dir.file("c.db");
  {
    // The copy has no triggers, as they were dropped in base. The foreign key setting belongs to a
    // connection and not to the file, so it is switched off again after opening.
    auto vacuum = base.db.prepare("VACUUM INTO ?1");
    ASSERT_TRUE(vacuum && vacuum->bind(1, std::string_view(path)) && vacuum->run());
  }
  auto opened = core::Connection::open(path, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(opened);
  core::Connection& db = *opened;
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));

  // A fixed seed repeats the same changes on each run. The remainder is taken directly because the
  // results of the standard distributions may differ between library implementations.
  std::mt19937 rng(9105);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The last id starts with no batch, so invoices can gain their first one during the run.
  const std::string invoices[] = {kA, kB, kDraft, kBig, uuid_n(0x5e)};
  auto invoice = [&] { return invoices[pick(5)]; };
  // Ids 0x101 to 0x106: the first four are kD1 to kD4, the other two start without a link.
  auto delivery = [&] { return uuid_n(0x101 + pick(6)); };
  // A refused statement returns false instead of failing the test, since random changes may break
  // a constraint. A statement that matches no row still returns true.
  auto run = [&](const std::string& sql, const std::vector<core::SqlValue>& params) {
    auto st = db.prepare(sql);
    if (!st || !st->bind_all(params)) return false;
    return st->run().has_value();
  };
  auto previous = collect_commitments(db);
  ASSERT_TRUE(previous);
  int made = 0;
  for (int round = 0; round < 80; ++round) {
    // Attached before the transaction begins, so the log sees each change of the round, and the
    // mark named "commitments" is the point that scope_since later counts from.
    state::ChangeLog log;
    ASSERT_TRUE(log.attach(db));
    log.passed("commitments");
    auto tx = core::Transaction::begin(db);
    ASSERT_TRUE(tx);
    // One to three changes a round, so that several can fall on the same invoice before the scope
    // is read.
    for (int k = 1 + pick(3); k > 0; --k) {
      const std::string i = invoice();
      switch (pick(9)) {
        case 0:
          made += run("UPDATE invoice_delivery_batches SET state=CASE state WHEN 'validated' THEN 'reserved' ELSE "
                      "'validated' END WHERE invoice_id=?1",
                      {i});
          break;
        case 1:
          made += run("UPDATE invoice_delivery_batches SET source_digest=?2 WHERE invoice_id=?1",
                      {i, std::string(64, "abc"[pick(3)])});
          break;
        case 2:
          // Positions start at 100, clear of the 0 to 24 that the fixture uses.
          made += run("INSERT INTO invoice_delivery_links(batch_id,invoice_id,order_id,delivery_id,position) "
                      "VALUES('batch-'||?1,?1,?2,?3,?4)",
                      {i, kOrder, delivery(), static_cast<std::int64_t>(100 + round)});
          break;
        case 3: made += run("DELETE FROM invoice_delivery_links WHERE delivery_id=?1", {delivery()}); break;
        // A moved link changes two commitments, the one that loses it and the one that gains it,
        // so both invoices must count as touched.
        case 4: made += run("UPDATE invoice_delivery_links SET invoice_id=?2 WHERE delivery_id=?1", {delivery(), i}); break;
        // Claims are no part of a commitment; the touched set may therefore be wider than what
        // changed, but not narrower.
        case 5: made += run("DELETE FROM active_delivery_claims WHERE delivery_id=?1", {delivery()}); break;
        case 6:
          made += run("INSERT INTO invoice_delivery_batches(id,invoice_id,order_id,state,revision,source_digest,"
                      "transition_by,created_by) VALUES('batch-'||?1,?1,?2,'validated',1,?3,'u','u')",
                      {i, kOrder, kDigestA});
          break;
        case 7: made += run("DELETE FROM invoice_delivery_batches WHERE invoice_id=?1", {i}); break;
        // As with a moved link, the invoice that gives up its batch and the one that receives it
        // must both be touched.
        default: made += run("UPDATE invoice_delivery_batches SET invoice_id=?2 WHERE invoice_id=?1", {i, invoice()});
      }
    }
    auto scope = log.scope_since("commitments");
    ASSERT_TRUE(scope);
    const auto touched = commitment_invoices_touched(*scope);
    // Both readings are made inside the open transaction on the same connection, so they see the
    // very rows the log has recorded.
    auto whole = collect_commitments(db);
    auto keyed = collect_commitments_of(db, touched);
    ASSERT_TRUE(whole && keyed);
    std::vector<Commitment> restricted, untouched_now, untouched_before;
    // The conditional picks the vector to append to, splitting the current commitments by whether
    // their invoice was touched.
    for (const auto& c : *whole) (touched.count(c.invoice_id) ? restricted : untouched_now).push_back(c);
    for (const auto& c : *previous) {
      if (!touched.count(c.invoice_id)) untouched_before.push_back(c);
    }
    EXPECT_EQ(show(*keyed), show(restricted)) << "round " << round;
    // Fails if a commitment appeared, vanished or changed while its invoice was missing from the
    // touched set, which is the error that would leave a stale result in use.
    EXPECT_EQ(show(untouched_now), show(untouched_before)) << "round " << round;
    ASSERT_TRUE(tx->commit());
    // This round's reading is the baseline of the next one.
    previous = std::move(whole);
  }
  // At least 80 changes are tried; without this bound the test could pass with nearly all of them
  // refused.
  EXPECT_GT(made, 60);
}

// Builds a ledger event with one commitment. The delivery is kD1 whatever the invoice, so two
// entries can share it; collecting from the ledger does not refuse that.
ChainEntry entry(std::string_view stage, const std::string& invoice, const std::string& digest) {
  ChainEntry e;
  e.event = testing::sample_financial(uuid_n(700), 3);
  e.event.stage = std::string(stage);
  e.event.commitments = {Commitment{invoice, digest, {{kD1, invoice}}}};
  return e;
}

TEST(DeliveryCommitments, LedgerCommitmentsAreTheCompletedOnesEachInvoiceOnce) {
  // kA is prepared and completed and counts once, kDraft is prepared and aborted and does not
  // count, and kB has only a completed entry.
  std::vector<ChainEntry> chain{entry(kStageFinancialPrepared, kA, kDigestA), entry(kStageFinancialCompleted, kA, kDigestA),
                                entry(kStageFinancialPrepared, kDraft, kDigestA),
                                entry(kStageFinancialAborted, kDraft, kDigestA),
                                entry(kStageFinancialCompleted, kB, kDigestB)};
  auto list = collect_ledger_commitments(chain);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // kB comes first although it was completed last, because the result is ordered by invoice id.
  EXPECT_EQ((*list)[0].invoice_id, kB);
  EXPECT_EQ((*list)[1].invoice_id, kA);

  // A second completed entry for kA with another digest contradicts the first, so the chain is
  // refused instead of one of them being chosen.
  chain.push_back(entry(kStageFinancialCompleted, kA, kDigestB));
  EXPECT_EQ(code_of(collect_ledger_commitments(chain)), "RECOVERY_CHAIN_INVALID");
}

TEST(DeliveryCommitments, TouchedInvoicesAreTheInvoiceIdsOfTheOwnershipRowsAndChangedDocuments) {
  database::ChangeScope scope;
  scope.tables["invoice_delivery_batches"].texts["invoice_id"] = {kA};
  scope.tables["invoice_delivery_links"].texts["invoice_id"] = {kB};
  scope.tables["active_delivery_claims"].texts["invoice_id"] = {kB, kDraft};
  // Delivery ids in the scope add nothing; only the invoice is of interest.
  scope.tables["active_delivery_claims"].texts["delivery_id"] = {kD1};
  scope.tables["commercial_documents"].texts["id"] = {kBig};
  // This column is also called invoice_id, but payments own no deliveries, so 0x77 must stay out
  // of the result.
  scope.tables["payments"].texts["invoice_id"] = {uuid_n(0x77)};
  EXPECT_EQ(commitment_invoices_touched(scope), (std::set<std::string>{kA, kB, kDraft, kBig}));
  EXPECT_TRUE(commitment_invoices_touched(database::ChangeScope{}).empty());
}

}  // namespace
}  // namespace quillance::recovery::commitments_test

namespace quillance::recovery::commitments_test {
namespace {

// Builds a commitment whose pairs all name its own invoice, sorted by delivery as the collected
// ones are.
Commitment owning(const std::string& invoice, const std::vector<std::string>& deliveries,
                  const std::string& digest = std::string(64, 'c')) {
  Commitment c{invoice, digest, {}};
  for (const auto& d : deliveries) c.deliveries.emplace_back(d, invoice);
  std::sort(c.deliveries.begin(), c.deliveries.end());
  return c;
}

// The check of a list that grew or changed by a few entries answers what the check of the whole
// new list answers, for every way an entry can break the list's rules.
TEST(DeliveryCommitments, AChangedListPassesExactlyWhenTheWholeNewListPasses) {
  // kNew has the smallest id here, so an entry for it belongs at the front of the ordered list and
  // not at its end.
  const std::string kC = uuid_n(0x3c), kNew = uuid_n(0x05);
  const std::vector<Commitment> list = {owning(kB, {kD2}), owning(kA, {kD1, kD3}), owning(kC, {kD4})};
  std::vector<Commitment> sorted = list;
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.invoice_id < y.invoice_id; });
  ASSERT_TRUE(check_commitment_list(sorted));
  // Built from the old list once and shared by all cases, so it still names the owners that a case
  // replaces.
  const DeliveryOwners owners = delivery_owners(sorted);
  // Well formed except that its only pair names kA as the owner.
  Commitment foreign_pair = owning(kNew, {uuid_n(0x150)});
  foreign_pair.deliveries.front().second = kA;
  // replaced holds the invoices whose old entries are dropped, added the entries that come in. An
  // invoice read again is in both, one that is gone only in replaced.
  const struct {
    const char* name;
    std::set<std::string> replaced;
    std::vector<Commitment> added;
  } cases[] = {
      {"a new invoice with new deliveries", {}, {owning(kNew, {uuid_n(0x150), uuid_n(0x151)})}},
      {"a new invoice with a delivery another one owns", {}, {owning(kNew, {uuid_n(0x150), kD2})}},
      {"an invoice read again as it was", {kA}, {owning(kA, {kD1, kD3})}},
      {"an invoice gone", {kA}, {}},
      {"an invoice read again with another's delivery", {kA}, {owning(kA, {kD1, kD2})}},
      {"two invoices read again, their deliveries swapped", {kA, kB}, {owning(kA, {kD2}), owning(kB, {kD1, kD3})}},
      {"an invoice read again twice", {kA}, {owning(kA, {kD1}), owning(kA, {kD3})}},
      {"a new entry for an invoice the list holds", {}, {owning(kC, {uuid_n(0x150)})}},
      {"two new entries sharing a delivery", {}, {owning(kNew, {uuid_n(0x150)}), owning(uuid_n(0x06), {uuid_n(0x150)})}},
      {"a digest that is not one", {}, {owning(kNew, {uuid_n(0x150)}, "xyz")}},
      {"a pair naming another invoice", {}, {foreign_pair}},
      {"no delivery at all", {kA}, {owning(kA, {})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Commitment> whole;
    // Builds the new list in full as the reference: old entries that are not replaced, then the
    // added ones, put back in id order.
    for (const auto& x : sorted) {
      if (!c.replaced.contains(x.invoice_id)) whole.push_back(x);
    }
    whole.insert(whole.end(), c.added.begin(), c.added.end());
    std::stable_sort(whole.begin(), whole.end(), [](const auto& x, const auto& y) { return x.invoice_id < y.invoice_id; });
    // Only pass or fail is compared, not the error code. In the swapped case kA takes kD2 and kB
    // takes kD1 and kD3, which passes only if the old owners no longer count once they are
    // replaced.
    EXPECT_EQ(commitment_list_still_passes(sorted, owners, c.replaced, c.added), check_commitment_list(whole).has_value());
  }
  // The result points into the list itself, so it is valid only as long as the list is neither
  // changed nor destroyed.
  EXPECT_EQ(find_commitment(sorted, kC), &sorted.back());
  EXPECT_EQ(find_commitment(sorted, kNew), nullptr);
}

}  // namespace
}  // namespace quillance::recovery::commitments_test
