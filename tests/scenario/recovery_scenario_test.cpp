// The recovery ledger on the request road: the first start, every financial operation recorded
// and settled, operations cut short before or after their COMMIT, a binding left one write behind,
// and the databases the gate must refuse: an older copy, another installation's, one whose
// validated history was edited behind the program's back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/verified_open.hpp"
#include "recovery/binding.hpp"
#include "recovery/digest.hpp"
#include "recovery/ledger.hpp"
#include "support/domain_fixture.hpp"
#include "support/whole_gate.hpp"

namespace quillance::testing::recovery_scenario_test {
namespace {

namespace fs = std::filesystem;
namespace rec = recovery;

std::vector<std::string> stages(const std::string& data_dir) {
  auto ledger = rec::open_ledger(data_dir);
  EXPECT_TRUE(ledger) << code_of(ledger);
  if (!ledger) return {};
  auto chain = rec::verify_ledger_chain(*ledger);
  EXPECT_TRUE(chain) << code_of(chain);
  std::vector<std::string> out;
  if (chain) {
    for (const auto& e : *chain) out.push_back(e.event.stage);
  }
  return out;
}

rec::ChainEntry last_entry(const std::string& data_dir) {
  auto ledger = rec::open_ledger(data_dir);
  EXPECT_TRUE(ledger);
  auto chain = rec::verify_ledger_chain(*ledger);
  EXPECT_TRUE(chain);
  return chain->back();
}

rec::Binding binding_of(core::Connection& db) {
  auto b = rec::read_recovery_binding(db);
  EXPECT_TRUE(b && *b);
  return b && *b ? **b : rec::Binding{};
}

// A data folder with an administrator, a client and an invoice, used through the gateway.
struct Books : DomainFixture {
  std::string token;
  std::string data;

  Books() {
    adopt_seeded_history = false;
    data = dir.file("data");
    token = sign_in_admin();
    seed("INSERT INTO clients(id,code,type,name) VALUES('client-1','C001','company','Atlas Négoce')");
  }

  json ok(const std::string& op, const json& args) {
    auto r = call(op, args, token);
    EXPECT_TRUE(r) << op << ": " << code_of(r);
    return r ? *r : json();
  }
  std::string draft_invoice(std::int64_t price = 100000) {
    json saved = ok("documents.save", {{"kind", "invoice"},
                                       {"client_id", "client-1"},
                                       {"date", "2027-01-10"},
                                       {"lines", json::array({{{"description", "Conseil"},
                                                               {"quantity_milli", 1000},
                                                               {"unit", "h"},
                                                               {"price_cents", price},
                                                               {"discount_bp", 0},
                                                               {"tax_bp", 0}}})}});
    return saved["document"]["id"];
  }
  std::string invoice(std::int64_t price = 100000) {
    const std::string id = draft_invoice(price);
    ok("invoices.validate", {{"id", id}});
    return id;
  }
  core::Result<json> pay(const std::string& invoice_id, std::int64_t cents) {
    return call("payments.record",
                {{"invoice_id", invoice_id}, {"date", "2027-01-12"}, {"amount_cents", cents}, {"method", "transfer"}},
                token);
  }
  // Closes the state, leaving the files as the program left them.
  void close() { state.reset(); }
  core::Status reopen() {
    auto opened = gateway::open_app_state(data);
    if (!opened) return core::pass(opened);
    state = std::move(*opened);
    token = sign_in_admin();
    return {};
  }
};

TEST(RecoveryScenario, TheFirstStartWritesGenesisAndTheBindingAndTheSecondWritesNothing) {
  Books b;
  EXPECT_EQ(stages(b.data), std::vector<std::string>{"genesis"});
  const rec::ChainEntry genesis = last_entry(b.data);
  rec::Binding bound = binding_of(b.db());
  EXPECT_EQ(bound.seq, 1);
  EXPECT_EQ(bound.hash, genesis.hash);
  EXPECT_FALSE(bound.operation);
  EXPECT_EQ(fs::status(b.data + "/recovery").permissions() & fs::perms::all, fs::perms::owner_all);

  b.close();
  const auto size = fs::file_size(b.data + "/recovery/ledger.db");
  ASSERT_TRUE(b.reopen());
  EXPECT_EQ(stages(b.data), std::vector<std::string>{"genesis"});
  EXPECT_EQ(fs::file_size(b.data + "/recovery/ledger.db"), size);
}

TEST(RecoveryScenario, EveryFinancialOperationIsPreparedThenCompletedAndTheBindingNamesTheLast) {
  Books b;
  const std::string inv = b.invoice();
  auto paid = b.pay(inv, 40000);
  ASSERT_TRUE(paid) << code_of(paid);
  const std::string payment = (*paid)["id"];
  ASSERT_TRUE(b.call("payments.reverse", {{"payment_id", payment}, {"reason", "Erreur de saisie"}}, b.token));

  EXPECT_EQ(stages(b.data), (std::vector<std::string>{"genesis", "financial_prepared", "financial_completed",
                                                      "financial_prepared", "financial_completed",
                                                      "financial_prepared", "financial_completed"}));
  const rec::ChainEntry last = last_entry(b.data);
  ASSERT_EQ(last.event.financial.size(), 1u);
  EXPECT_EQ(last.event.financial[0].kind, "payment_reversal");
  EXPECT_EQ(last.event.version, 2u);
  rec::Binding bound = binding_of(b.db());
  EXPECT_EQ(bound.seq, last.event.seq);
  EXPECT_EQ(bound.hash, last.hash);
  EXPECT_FALSE(bound.operation);
  // The recorded digests are the database's own, before and after.
  auto digest = rec::database_digest(b.db());
  ASSERT_TRUE(digest);
  EXPECT_EQ(last.event.target, *digest);

  // A restart verifies the whole history afresh and accepts it.
  b.close();
  ASSERT_TRUE(b.reopen());
  EXPECT_TRUE(b.call("auth.me", json::object(), b.token));
}

// On a file big enough to be read on several connections the digest before BEGIN is not taken
// apart: the recording reads it from the committed content, in the same pass as the target. The
// ledger must hold exactly the values the two separate digests give.
TEST(RecoveryScenario, OnABigFileTheDigestBeforeIsTheCommittedContentTakenWithTheTarget) {
  Books b;
  // About 17 MiB of client notes (ordinary master data) put the file past the size where the
  // digest spreads its reading.
  b.seed("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM k WHERE i<17) "
         "INSERT INTO clients(id,code,type,name,notes) SELECT 'big-'||i,'B'||i,'company','Client '||i,"
         "hex(randomblob(524288)) FROM k");
  const std::string inv = b.invoice();
  const std::string draft = b.draft_invoice(250000);
  ASSERT_TRUE(rec::pair_reading_pays(b.db())) << "the file must be past the size where the two are read together";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "an invoice validated after a draft was saved" : "a payment right after it");
    auto before = rec::database_digest(b.db());
    ASSERT_TRUE(before);
    if (round == 0) {
      b.ok("invoices.validate", {{"id", draft}});
    } else {
      ASSERT_TRUE(b.pay(inv, 1000));
    }
    auto after = rec::database_digest(b.db());
    ASSERT_TRUE(after);
    auto ledger = rec::open_ledger(b.data);
    ASSERT_TRUE(ledger);
    auto chain = rec::verify_ledger_chain(*ledger);
    ASSERT_TRUE(chain);
    ASSERT_GE(chain->size(), 2u);
    const rec::Event& prepared = (*chain)[chain->size() - 2].event;
    EXPECT_EQ(prepared.stage, "financial_prepared");
    EXPECT_EQ(prepared.before, *before);
    EXPECT_EQ(prepared.target, *after);
    EXPECT_NE(prepared.before, prepared.target);
  }
  b.close();
  ASSERT_TRUE(b.reopen());
  EXPECT_TRUE(b.call("auth.me", json::object(), b.token));
}

// The operation's writes and its ledger record inside the transaction, as the write frame makes
// them, and then either COMMIT or the end of the process before it.
void record_payment_by_hand(Books& b, const std::string& invoice_id, bool commit) {
  auto before = rec::database_digest(b.db());
  ASSERT_TRUE(before);
  ASSERT_TRUE(b.db().exec("BEGIN IMMEDIATE"));
  const std::string id = platform::new_uuid_text();
  const std::string actor = b.rows("SELECT id FROM users WHERE role_id='admin' LIMIT 1")[0]["id"];
  b.seed("INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) VALUES(?1,?2,'2027-01-12',100,'cash',?3)",
         {id, invoice_id, actor});
  auto recorded = b.state->ledger->record(*b.state, *before, actor, "payment", id);
  ASSERT_TRUE(recorded) << code_of(recorded);
  ASSERT_TRUE(b.db().exec(commit ? "COMMIT" : "ROLLBACK"));
}

TEST(RecoveryScenario, AnOperationCutShortIsAbortedBeforeItsCommitAndCompletedAfterIt) {
  Books b;
  const std::string inv = b.invoice();
  record_payment_by_hand(b, inv, false);
  EXPECT_EQ(stages(b.data).back(), "financial_prepared");
  ASSERT_TRUE(b.call("auth.me", json::object(), b.token));
  EXPECT_EQ(stages(b.data).back(), "financial_aborted");
  EXPECT_EQ(b.count("SELECT count(*) FROM payments"), 0);
  // A retry is a new operation with a new identity.
  ASSERT_TRUE(b.pay(inv, 100));
  auto s = stages(b.data);
  EXPECT_EQ(s.back(), "financial_completed");

  record_payment_by_hand(b, inv, true);
  EXPECT_EQ(binding_of(b.db()).operation.has_value(), true);
  ASSERT_TRUE(b.call("auth.me", json::object(), b.token));
  EXPECT_EQ(stages(b.data).back(), "financial_completed");
  EXPECT_FALSE(binding_of(b.db()).operation);
  EXPECT_EQ(b.count("SELECT count(*) FROM payments"), 2);
}

TEST(RecoveryScenario, ABindingLeftOneWriteBehindIsRepaired) {
  Books b;
  const std::string inv = b.invoice();
  record_payment_by_hand(b, inv, true);
  // The closing event reached the ledger; the process ended before the binding followed it.
  {
    auto ledger = rec::open_ledger(b.data);
    ASSERT_TRUE(ledger);
    auto chain = rec::verify_ledger_chain(*ledger);
    ASSERT_TRUE(chain);
    ASSERT_TRUE(rec::append_ledger_event(*ledger, rec::closing_event(chain->back().event, true)));
  }
  b.state->ledger->forget();
  ASSERT_TRUE(b.call("auth.me", json::object(), b.token));
  const rec::ChainEntry last = last_entry(b.data);
  EXPECT_EQ(last.event.stage, "financial_completed");
  EXPECT_EQ(binding_of(b.db()).seq, last.event.seq);
  EXPECT_FALSE(binding_of(b.db()).operation);
}

void copy_database(const std::string& from_dir, const std::string& to_dir) {
  for (const char* name : {"quillance.db", "quillance.db-wal", "quillance.db-shm"}) {
    fs::remove(fs::path(to_dir) / name);
    if (fs::exists(fs::path(from_dir) / name)) fs::copy_file(fs::path(from_dir) / name, fs::path(to_dir) / name);
  }
}

TEST(RecoveryScenario, AnOlderCopyOfTheDatabaseOrAnotherInstallationsIsRefused) {
  Books b;
  const std::string inv = b.invoice();
  b.close();
  const std::string older = b.dir.file("older");
  fs::create_directory(older);
  copy_database(b.data, older);
  ASSERT_TRUE(b.reopen());
  ASSERT_TRUE(b.pay(inv, 100));
  b.close();
  copy_database(older, b.data);
  EXPECT_EQ(code_of(gateway::open_app_state(b.data)), "RECOVERY_ROLLBACK_DETECTED");

  Books other;
  other.close();
  copy_database(older, other.data);
  EXPECT_EQ(code_of(gateway::open_app_state(other.data)), "RECOVERY_IDENTITY_MISMATCH");
}

// Another program's connection, with the protections of the schema out of its way.
void edit_behind(const std::string& data_dir, const std::string& sql) {
  auto db = core::Connection::open(data_dir + "/quillance.db", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(sql)) << sql;
}

TEST(RecoveryScenario, AnEditedValidatedLineIsRefusedWhileAnEditedClientIsNot) {
  Books b;
  const std::string inv = b.invoice();
  ASSERT_TRUE(b.pay(inv, 100));
  edit_behind(b.data, "UPDATE clients SET name='Atlas Négoce SARL' WHERE id='client-1'");
  EXPECT_TRUE(b.call("auth.me", json::object(), b.token));

  {
    // The way a tool would do it: the guard taken away for one statement and put back as it was.
    auto db = core::Connection::open(b.data + "/quillance.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto guard = core::query_json(*db, "SELECT sql FROM sqlite_schema WHERE name='line_update_guard'", {});
    ASSERT_TRUE(guard && guard->size() == 1);
    ASSERT_TRUE(db->exec("BEGIN; DROP TRIGGER line_update_guard; UPDATE commercial_document_lines SET "
                         "description='Conseil (modifié)' WHERE document_id='" + inv + "'; " +
                         (*guard)[0]["sql"].get<std::string>() + "; COMMIT"));
  }
  EXPECT_EQ(code_of(b.call("auth.me", json::object(), b.token)), "RECOVERY_FINANCIAL_HISTORY_CONFLICT");
  // Every later request, and a restart, say the same.
  EXPECT_EQ(code_of(b.call("app.info", json::object())), "RECOVERY_FINANCIAL_HISTORY_CONFLICT");
  b.close();
  EXPECT_EQ(code_of(gateway::open_app_state(b.data)), "RECOVERY_FINANCIAL_HISTORY_CONFLICT");
}

TEST(RecoveryScenario, ValidatedHistoryTheLedgerNeverSawIsRefused) {
  Books b;
  const std::string inv = b.draft_invoice();
  edit_behind(b.data, "UPDATE commercial_documents SET status='validated',validated_at='2027-01-10 10:00:00' "
                      "WHERE id='" + inv + "'");
  EXPECT_EQ(code_of(b.call("auth.me", json::object(), b.token)), "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED");
}

// The windows a first start can be cut in: each leaves a database with no history, and the next
// start completes the installation. With history, the same remains are refused.
TEST(RecoveryScenario, AFirstStartCutShortIsCompletedAndAMissingLedgerWithHistoryIsNot) {
  struct Case {
    const char* name;
    void (*cut)(const std::string& data);
  };
  const Case cases[] = {
      {"an empty recovery folder", [](const std::string& data) { fs::remove(data + "/recovery/ledger.db"); }},
      {"a ledger without rows",
       [](const std::string& data) {
         fs::remove(data + "/recovery/ledger.db");
         auto l = core::Connection::open(data + "/recovery/ledger.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(l);
         ASSERT_TRUE(l->exec(std::string(rec::kLedgerSchemaText)));
       }},
      {"a genesis without its binding", [](const std::string&) {}},
      {"an empty file", [](const std::string& data) {
         fs::resize_file(data + "/recovery/ledger.db", 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Books b;
    b.close();
    c.cut(b.data);
    edit_behind(b.data, "DELETE FROM settings WHERE key='financial_recovery_binding_v1'");
    ASSERT_TRUE(b.reopen()) << c.name;
    EXPECT_EQ(stages(b.data), std::vector<std::string>{"genesis"});
    EXPECT_EQ(binding_of(b.db()).hash, last_entry(b.data).hash);
  }

  // With history, a ledger that has gone is never made again: the database's binding says one
  // existed. Without history, a folder holding anything but a first start's remains is kept and
  // refused as well.
  Books b;
  b.invoice();
  b.close();
  fs::remove(b.data + "/recovery/ledger.db");
  EXPECT_EQ(code_of(gateway::open_app_state(b.data)), "RECOVERY_UNTRUSTED_HISTORY");
  fs::remove_all(b.data + "/recovery");
  EXPECT_EQ(code_of(gateway::open_app_state(b.data)), "RECOVERY_UNTRUSTED_HISTORY");

  Books fresh;
  fresh.close();
  fs::remove(fresh.data + "/recovery/ledger.db");
  { std::ofstream(fresh.data + "/recovery/notes.txt") << "kept"; }
  edit_behind(fresh.data, "DELETE FROM settings WHERE key='financial_recovery_binding_v1'");
  EXPECT_EQ(code_of(gateway::open_app_state(fresh.data)), "RECOVERY_LEDGER_MISSING");
  EXPECT_TRUE(fs::exists(fresh.data + "/recovery/notes.txt"));
}

// Changes made through the program's own connection are checked over what they touched; the
// answer must be the one the whole check gives, for history added, altered or left alone.
TEST(RecoveryScenario, TheGateOverAChangeAnswersAsTheWholeGate) {
  struct Case {
    const char* name;
    const char* sql;  // ?1 the invoice, ?2 the payment, ?3 a draft invoice, ?4 a new id, ?5 the user
    const char* code;
  };
  const Case cases[] = {
      {"a client renamed", "UPDATE clients SET name='Autre nom' WHERE id='client-1' AND ?1||?2||?3||?4||?5 IS NOT NULL",
       "OK"},
      {"a validation audit row added to an invoice",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type) "
       "SELECT ?4,?5,'INVOICE_VALIDATED',?1,'invoice' WHERE ?2||?3 IS NOT NULL",
       "RECOVERY_FINANCIAL_HISTORY_CONFLICT"},
      {"a payment audit row of another kind", "INSERT INTO audit_logs(id,actor_id,action,entity_id,entity_type) "
       "SELECT ?4,?5,'INVOICE_PAYMENT',?1,'invoice' WHERE ?2||?3 IS NOT NULL",
       "OK"},
      {"a payment written past the ledger",
       "INSERT INTO payments(id,invoice_id,date,amount_cents,method,recorded_by) "
       "SELECT ?4,?1,'2027-01-13',5,'cash',?5 WHERE ?2||?3 IS NOT NULL",
       "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED"},
      {"a draft validated past the ledger",
       "UPDATE commercial_documents SET status='validated',validated_at='2027-01-10 10:00:00' WHERE id=?3 "
       "AND ?1||?2||?4||?5 IS NOT NULL",
       "RECOVERY_FINANCIAL_HISTORY_UNRECONCILED"},
      {"a second recording request for a payment",
       "INSERT INTO financial_requests(request_id,operation,fingerprint,entity_id,actor_id) "
       "SELECT ?4,'payments.record','x',?2,?5 WHERE ?1||?3 IS NOT NULL",
       "RECOVERY_FINANCIAL_HISTORY_CONFLICT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Books b;
    const std::string inv = b.invoice();
    auto paid = b.pay(inv, 100);
    ASSERT_TRUE(paid);
    const std::string draft = b.draft_invoice();
    ASSERT_TRUE(b.call("auth.me", json::object(), b.token));
    const std::string user = b.rows("SELECT id FROM users WHERE role_id='admin' LIMIT 1")[0]["id"];
    auto st = b.db().prepare(c.sql);
    ASSERT_TRUE(st) << st.error().message;
    ASSERT_TRUE(st->bind_all({inv, (*paid)["id"].get<std::string>(), draft, platform::new_uuid_text(), user}));
    auto done = st->step();
    if (!done) {
      ADD_FAILURE() << "the change could not be made: " << done.error().message;
      continue;
    }
    auto remembered = b.state->ledger->gate(*b.state);
    auto whole = whole_gate(b.data);
    EXPECT_EQ(code_of(remembered), c.code);
    EXPECT_EQ(code_of(whole), c.code);
  }
}

}  // namespace
}  // namespace quillance::testing::recovery_scenario_test
