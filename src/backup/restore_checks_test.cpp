// What a restore answers from what it established before: the chosen file's check standing for
// its staged copy, the compatibility answer standing for the preparation, the settled event found
// where the gate verified it, and the checkpoint's integrity checked in parts. Each test changes
// the input between the two points and expects the refusal the full check gives.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backup/copy.hpp"
#include "backup/restore_steps.hpp"
#include "backup/test_backup_fixture.hpp"
#include "delivery_invoices/test_fixture.hpp"
#include "gateway/gateway.hpp"
#include "support/whole_gate.hpp"

namespace quillance::backup::testing {
namespace {

namespace fs = std::filesystem;

// ---- The rule on file stamps ------------------------------------------------------------------

TEST(RestoreSourceStamp, OnlyAFileUntouchedSinceLongBeforeItsCheckCountsAsUnchanged) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t taken = 1'000 * kSecond;
  const std::int64_t settled = taken - std::chrono::nanoseconds(detail::kSettledAge).count();
  const platform::FileStamp file{8, 42, 4096, settled - kSecond, settled - kSecond};
  const platform::FileStamp wal{8, 43, 1024, settled - kSecond, settled - kSecond};
  const detail::SourceStamp plain{file, {}, taken};
  const detail::SourceStamp with_wal{file, wal, taken};
  const auto changed = [](detail::SourceStamp s, auto edit) {
    edit(s);
    return s;
  };

  struct Case {
    const char* why;
    detail::SourceStamp before, after;
    bool unchanged;
  } cases[] = {
      {"nothing moved", plain, plain, true},
      {"nothing moved, write-ahead file included", with_wal, with_wal, true},
      {"the file was written: its change time moved", plain,
       changed(plain, [](auto& s) { s.file->ctime_ns += 1; }), false},
      {"a write that set the modification time back still moves the change time", plain,
       changed(plain, [](auto& s) { s.file->ctime_ns += kSecond; }), false},
      {"the file grew", plain, changed(plain, [](auto& s) { s.file->size += 4096; }), false},
      {"another file in its place", plain, changed(plain, [](auto& s) { s.file->inode += 1; }), false},
      {"another device", plain, changed(plain, [](auto& s) { s.file->device += 1; }), false},
      {"a write-ahead file appeared: SQLite reads committed pages from it", plain, with_wal, false},
      {"the write-ahead file went away (checkpointed into the file)", with_wal, plain, false},
      {"the write-ahead file was written", with_wal, changed(with_wal, [](auto& s) { s.wal->ctime_ns += 1; }), false},
      {"the file could not be stamped", changed(plain, [](auto& s) { s.file.reset(); }),
       changed(plain, [](auto& s) { s.file.reset(); }), false},
      {"changed just before the check: a second write in the same tick would not show", 
       changed(plain, [&](auto& s) { s.file->ctime_ns = settled + 1; }),
       changed(plain, [&](auto& s) { s.file->ctime_ns = settled + 1; }), false},
      {"modified just before the check", changed(plain, [&](auto& s) { s.file->mtime_ns = settled + 1; }),
       changed(plain, [&](auto& s) { s.file->mtime_ns = settled + 1; }), false},
      {"its write-ahead file changed just before the check",
       changed(with_wal, [&](auto& s) { s.wal->ctime_ns = settled + 1; }),
       changed(with_wal, [&](auto& s) { s.wal->ctime_ns = settled + 1; }), false},
      {"a change time in the future (another clock)", changed(plain, [&](auto& s) { s.file->ctime_ns = taken + kSecond; }),
       changed(plain, [&](auto& s) { s.file->ctime_ns = taken + kSecond; }), false},
      {"last changed exactly the settled age before", changed(plain, [&](auto& s) { s.file->ctime_ns = settled; }),
       changed(plain, [&](auto& s) { s.file->ctime_ns = settled; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(detail::source_unchanged(c.before, c.after), c.unchanged);
  }
}

// ---- The chosen file changed between its check and its copy -----------------------------------

// Counts the whole credit-note check, which every whole verification of these files runs once.
std::atomic<int> whole_checks{0};
core::Status counted_credit_notes(core::Connection& db) {
  ++whole_checks;
  return gateway::domain_checks().verify_credit_notes(db);
}

core::Status run_on_file(const std::string& path, const char* sql) {
  auto db = core::Connection::open(path, SQLITE_OPEN_READWRITE);
  if (!db) return core::fail("STORAGE_ERROR");
  if (!db->exec(sql)) return core::fail("STORAGE_ERROR");
  return {};
}

TEST(RestoreReuse, AChosenFileWrittenAfterItsCheckIsCheckedAgainInItsStagedCopy) {
  BackupFixture f;
  f.validated_invoice(f.seed_client());
  f.add_clients(20);
  database::DomainChecks counting = *f.state->domain_checks;
  counting.verify_credit_notes = &counted_credit_notes;
  f.state->domain_checks = &counting;

  struct Case {
    const char* why;
    const char* change;  // run on the chosen file after its check, before its copy; null: none
    bool aged;           // last written longer ago than the settled age
    const char* code;
    int checks;  // on success, whole verifications up to the checkpoint: the file's, and its copy's unless skipped
  } cases[] = {
      {"the administrator role renamed", "UPDATE roles SET name='Owner' WHERE id='admin'", true, "INVALID_BACKUP", 0},
      {"an index added", "CREATE INDEX extra_clients ON clients(name)", true, "INCOMPATIBLE_DATABASE", 0},
      {"another program's application id written into the header alone", "PRAGMA application_id=7", true,
       "INCOMPATIBLE_DATABASE", 0},
      {"written moments before it was chosen: its copy is checked all the same", nullptr, false, "OK", 2},
      {"untouched since long before: its copy is the file it checked", nullptr, true, "OK", 1},
  };
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(cases[i].aged ? f.take_backup("aged-" + std::to_string(i) + ".db") : std::string());
  }
  // File times have their granularity; the files must be older than the rule's margin.
  std::this_thread::sleep_for(detail::kSettledAge + std::chrono::milliseconds(200));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.why);
    const std::string path = c.aged ? paths[i] : f.take_backup("fresh-" + std::to_string(i) + ".db");
    const json before = content_of(f.db());
    whole_checks = 0;
    int at_checkpoint = -1;
    bool changed = false;
    {
      ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
        if (point == "staging.copy" && c.change != nullptr && !changed) {
          changed = true;
          if (auto s = run_on_file(path, c.change); !s) return s;
        }
        if (point == "checkpoint.copy" && at_checkpoint < 0) at_checkpoint = whole_checks;
        return {};
      });
      EXPECT_EQ(code_of(f.restore_from(path)), c.code);
    }
    if (std::string(c.code) == "OK") {
      EXPECT_EQ(at_checkpoint, c.checks);
      f.admin = f.sign_in(f.admin_id);
    } else {
      // The refusal is the staged copy's own: the change came after the file's check had passed.
      EXPECT_TRUE(changed);
      EXPECT_EQ(content_of(f.db()), before);
      EXPECT_TRUE(f.data_files("before-restore-").empty());
    }
    EXPECT_TRUE(f.data_files("restore-stage-").empty());
  }
}

// ---- The staged copy changed between the two compatibility checks ------------------------------

std::string staged_file(BackupFixture& f) {
  auto names = f.data_files("restore-stage-");
  return names.size() == 1 ? platform::join_path(f.data_dir(), names.front()) : std::string();
}

// The staged binding rewritten by another connection after the first check: the preparation
// must not take the first answer for it.
TEST(RestoreReuse, AStagedCopyChangedAfterItsCompatibilityCheckIsCheckedAgain) {
  BackupFixture f;
  f.validated_invoice(f.seed_client());
  const std::string ledger_id = f.ledger_events().front().ledger_id;
  struct Case {
    const char* why;
    std::string change;  // run on the staged file once its checkpoint is being written; empty: none
    const char* code;
  } cases[] = {
      {"bound to another installation's ledger",
       "UPDATE settings SET value=replace(value,'" + ledger_id + "','" + core::new_id() + "') WHERE key='" +
           std::string(recovery::kBindingKey) + "'",
       "RECOVERY_UNTRUSTED_HISTORY"},
      {"bound to an operation still pending",
       "UPDATE settings SET value=json_set(value,'$.operation','" + core::new_id() + "') WHERE key='" +
           std::string(recovery::kBindingKey) + "'",
       "RECOVERY_UNTRUSTED_HISTORY"},
      {"only the restore's own audit row since: the first answer stands", "", "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = f.take_backup("compatible-" + core::new_id() + ".db");
    const json before = content_of(f.db());
    const auto events_before = f.ledger_events().size();
    bool changed = c.change.empty();
    {
      ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
        if (point == "checkpoint.copy" && !changed) {
          changed = true;
          const std::string staged = staged_file(f);
          if (staged.empty()) return core::fail("STORAGE_ERROR");
          if (auto s = run_on_file(staged, c.change.c_str()); !s) return s;
        }
        return {};
      });
      EXPECT_EQ(code_of(f.restore_from(path)), c.code);
    }
    EXPECT_TRUE(changed);
    if (std::string(c.code) == "OK") {
      f.admin = f.sign_in(f.admin_id);
    } else {
      EXPECT_EQ(content_of(f.db()), before);
      EXPECT_EQ(f.ledger_events().size(), events_before);  // nothing announced
    }
  }
}

// What the compatibility check read stands while the staged database changed, through its own
// connection, only where that reading does not look: the compatibility answer reads the binding,
// the candidate's facts and delivery history do not; neither reads an audit row naming no record.
TEST(RestoreReuse, WhatTheCompatibilityCheckReadStandsOnlyForChangesItDoesNotSee) {
  BackupFixture f;
  const std::string invoice = f.validated_invoice(f.seed_client());
  const std::string binding_key(recovery::kBindingKey);
  struct Case {
    const char* why;
    std::string change;
    bool answer_stands, history_stands;
  } cases[] = {
      {"nothing changed", "", true, true},
      {"the restore's own audit row, naming no record",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES('" + core::new_id() + "','" + f.admin_id +
           "','BACKUP_RESTORED','')",
       true, true},
      {"the binding rewritten", "UPDATE settings SET value=value WHERE key='" + binding_key + "'", false, true},
      {"an audit row naming the invoice: evidence of its fact",
       "INSERT INTO audit_logs(id,actor_id,action,entity_id) VALUES('" + core::new_id() + "','" + f.admin_id +
           "','INVOICE_VALIDATED','" + invoice + "')",
       false, false},
      {"a client renamed", "UPDATE clients SET name='Autre nom'", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = f.take_backup("read-" + core::new_id() + ".db");
    state::ChangeLog log;
    auto staged = core::Connection::open(path, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->exec("PRAGMA foreign_keys=ON"));  // as the restore's staging connection
    ASSERT_TRUE(log.attach(*staged));
    log.passed(state::ChangeLog::kWholeVerification);
    auto live = state::read_epoch(*f.state);
    ASSERT_TRUE(live);
    log.passed(detail::kCompatibilityPass);
    if (!c.change.empty()) {
      ASSERT_TRUE(staged->exec(c.change));
    }
    const detail::KnownCompatibility known{Compatibility{}, *live, &log};
    EXPECT_EQ(detail::compatibility_still_holds(known, *f.state, *staged), c.answer_stands);
    EXPECT_EQ(detail::history_still_read(known, *staged), c.history_stands);
  }
}

// ---- The event a backup is bound to, found in the chain the gate verified ---------------------

TEST(RestoreReuse, ABackupMustBeBoundToASettledEventOfTheLiveChain) {
  BackupFixture f;
  const std::string invoice = f.validated_invoice(f.seed_client());
  ASSERT_EQ(code_of(f.pay(invoice, 100)), "OK");
  const std::string path = f.take_backup();
  auto ledger = recovery::open_ledger(f.data_dir());
  ASSERT_TRUE(ledger);
  auto chain = recovery::verify_ledger_chain(*ledger);
  ASSERT_TRUE(chain);
  ledger->close();
  const recovery::ChainEntry genesis = chain->front();
  const recovery::ChainEntry last = chain->back();
  const recovery::ChainEntry* prepared = nullptr;
  for (const auto& e : *chain) {
    if (e.event.stage == "financial_prepared") prepared = &e;
  }
  ASSERT_NE(prepared, nullptr);
  const auto beyond = [&] {
    recovery::ChainEntry e = last;
    e.event.seq += 5;
    return e;
  }();
  const auto other_hash = [&] {
    recovery::ChainEntry e = last;
    e.hash = std::string(64, 'a');
    return e;
  }();

  struct Case {
    const char* why;
    const recovery::ChainEntry* bound_to;
    const char* code;
  } cases[] = {
      {"an announced operation's prepared event, never settled as such", prepared, "RECOVERY_ROLLBACK_DETECTED"},
      {"a position past the chain's end", &beyond, "RECOVERY_ROLLBACK_DETECTED"},
      {"the last position with a hash the chain does not hold", &other_hash, "RECOVERY_ROLLBACK_DETECTED"},
      {"the genesis event: settled, earlier in the chain", &genesis, "OK"},
      {"the last settled event", &last, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string copy = f.outside.file("bound-" + core::new_id() + ".db");
    fs::copy_file(path, copy);
    {
      auto db = core::Connection::open(copy, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      ASSERT_TRUE(recovery::write_recovery_binding(*db, c.bound_to->event, c.bound_to->hash, std::nullopt));
    }
    const auto events_before = f.ledger_events().size();
    EXPECT_EQ(code_of(f.restore_from(copy)), c.code);
    if (std::string(c.code) == "OK") {
      f.admin = f.sign_in(f.admin_id);
    } else {
      EXPECT_EQ(f.ledger_events().size(), events_before);
    }
  }
}

// ---- What the closing gate takes over from the preparation -------------------------------------

// The gate after the swap reads the ledger only past what it verified before the announcement and
// takes the event's target as the live digest. A write to either file in between must still be
// found: the restore then answers what the whole check answers and the live data goes back.
TEST(RestoreReuse, AFileWrittenBetweenThePreparationAndTheClosingGateIsCheckedAgain) {
  BackupFixture f;
  f.validated_invoice(f.seed_client());
  f.add_clients(3);
  const std::string ledger = recovery::ledger_path(f.data_dir());
  const std::string live = platform::join_path(f.data_dir(), "quillance.db");
  struct Case {
    const char* why;
    const char* point;  // where the change is made, the first time the restore passes there
    int file;           // 0: the ledger, 1: the live database, 2: the staged database
    const char* change;
    const char* code;   // empty: the code of a whole gate afterwards, which must not be "OK"
  } cases[] = {
      {"the live database written by another connection after the copy", "swap.verify", 1,
       "UPDATE clients SET name='Autre nom' WHERE rowid=(SELECT max(rowid) FROM clients)", "RECOVERY_AMBIGUOUS"},
      {"the staged database written after its binding, before the copy", "swap.copy", 2,
       "UPDATE clients SET name='Autre nom' WHERE rowid=(SELECT max(rowid) FROM clients)", "RECOVERY_AMBIGUOUS"},
      {"nothing written in between: the restore goes through", "swap.verify", -1, "", "OK"},
      // Last: it leaves a ledger nothing more can run on.
      {"an event verified before the announcement rewritten in place", "swap.verify", 0,
       "DROP TRIGGER no_event_update; UPDATE events SET body=json_set(body,'$.actor','x') WHERE seq=1; "
       "CREATE TRIGGER no_event_update BEFORE UPDATE ON events BEGIN SELECT RAISE(ABORT,'IMMUTABLE_RECORD'); END;",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string path = f.take_backup("closing-" + core::new_id() + ".db");
    f.add_clients(1);  // the restore changes the data
    const json before = content_of(f.db());
    bool changed = c.file < 0;
    core::Result<json> answer;
    {
      ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
        if (point != c.point || changed) return {};
        changed = true;
        const std::string target = c.file == 0 ? ledger : c.file == 1 ? live : staged_file(f);
        if (target.empty()) return core::fail("STORAGE_ERROR");
        return run_on_file(target, c.change);
      });
      answer = f.restore_from(path);
    }
    EXPECT_TRUE(changed);
    if (std::string(c.code) == "OK") {
      EXPECT_EQ(code_of(answer), "OK");
      EXPECT_EQ(code_of(f.restart()), "OK");
      f.admin = f.sign_in(f.admin_id);
      continue;
    }
    // Still announced and nothing more: the checkpoint put the live data back.
    EXPECT_EQ(content_of(f.db()), before);
    std::string expected = c.code;
    if (expected.empty()) {
      expected = code_of(quillance::testing::whole_gate(f.data_dir()));
      EXPECT_NE(expected, "OK");
    }
    EXPECT_EQ(code_of(answer), expected);
    if (c.file == 0) continue;
    // The next request settles the announcement as aborted, and work goes on.
    EXPECT_EQ(code_of(f.backup_to(f.outside.file("next-" + core::new_id() + ".db"))), "OK");
    EXPECT_EQ(f.ledger_events().back().stage, "restore_aborted");
  }
}

// The closing gate takes the announcement's digest of the live database for the checkpoint the
// restore copied from it, while the file is as the restore left it. A checkpoint written in
// between must be digested again and refused, as the next start would refuse it.
TEST(RestoreReuse, ACheckpointWrittenBeforeTheClosingGateIsDigestedAgain) {
  struct Case {
    const char* why;
    const char* change;  // run on the checkpoint once the swap is announced; empty: none
    const char* code;
  } cases[] = {
      {"a row of the checkpoint changed", "UPDATE clients SET name='Autre nom' WHERE rowid=(SELECT max(rowid) FROM clients)",
       "RECOVERY_CHECKPOINT_INVALID"},
      {"the checkpoint as the restore left it", "", "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    BackupFixture f;  // a refused checkpoint leaves the announcement open for good
    f.validated_invoice(f.seed_client());
    f.add_clients(3);
    const std::string path = f.take_backup();
    f.add_clients(1);
    bool changed = *c.change == '\0';
    core::Result<json> answer;
    {
      ScopedRestoreHook hook([&](std::string_view point) -> core::Status {
        if (point != "swap.verify" || changed) return {};
        changed = true;
        const auto names = f.data_files("before-restore-");
        if (names.size() != 1) return core::fail("STORAGE_ERROR");
        return run_on_file(platform::join_path(f.data_dir(), names.front()), c.change);
      });
      answer = f.restore_from(path);
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(code_of(answer), c.code);
    if (std::string(c.code) == "OK") {
      EXPECT_EQ(code_of(f.restart()), "OK");
    } else {
      EXPECT_EQ(code_of(quillance::testing::whole_gate(f.data_dir())), c.code);
    }
  }
}

// ---- The delivery-invoice records compared beside the compatibility check -----------------------

// The comparison's answer is the one the two connections give, and comes first: what was found
// beside it counts only after a pass. With or without readers of its own.
TEST(RestoreReuse, TheDeliveryInvoiceComparisonBesideAnswersAsTheConnectionsDo) {
  delivery_invoices::testing::Fixture f;
  const auto order = f.confirmed_order({{5000, 1235, 1000, 2000}});
  const auto note = f.confirmed_note(order, {{0, 1000}});
  int copies = 0;
  const auto copy = [&] {
    const std::string path = f.dir.file("staged-" + std::to_string(++copies) + ".db");
    f.seed("VACUUM INTO ?1", {path});
    return path;
  };
  const std::string before_batch = copy();
  f.assemble({note});
  const std::string with_batch = copy();
  struct Case {
    const char* why;
    std::string staged;
    bool readers;  // false: the staged file cannot be opened by name, so the two run in turn
    const char* code;
    bool beside_counts;
  } cases[] = {
      {"the same records, on readers", with_batch, true, "OK", true},
      {"a backup from before the batch, on readers", before_batch, true, "RESTORE_DELIVERY_RESERVATION_CONFLICT", false},
      {"the same records, in turn", with_batch, false, "OK", true},
      {"a backup from before the batch, in turn", before_batch, false, "RESTORE_DELIVERY_RESERVATION_CONFLICT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto staged = core::Connection::open(c.staged, database::kOpenFlags);
    ASSERT_TRUE(staged);
    bool ran = false;
    const std::string name = c.readers ? c.staged : f.dir.file("no-such-file.db");
    const auto answer = detail::snapshot_beside(f.db(), *staged, name, [&] { ran = true; });
    EXPECT_EQ(delivery_invoices::testing::code_of(answer), c.code);
    if (c.beside_counts) {
      EXPECT_TRUE(ran);
    } else if (!c.readers) {
      EXPECT_FALSE(ran) << "in turn, nothing runs after a refusal";
    }
  }
}

// ---- The checkpoint's integrity in parts ------------------------------------------------------

// The parts side by side give the whole check's verdict: "ok" on a sound file, a finding on one
// whose index lost an entry or whose page is overwritten.
TEST(RestoreIntegrity, ThePartsFindWhatTheWholeCheckFinds) {
  quillance::testing::TempDir dir{"quillance-integrity"};
  const std::string path = dir.file("big.db");
  {
    auto db = core::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE a(id INTEGER PRIMARY KEY, name TEXT, note TEXT); CREATE INDEX a_name ON a(name);"
                         "CREATE TABLE b(id INTEGER PRIMARY KEY, code TEXT UNIQUE, body BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20000) "
                         "INSERT INTO a SELECT i, 'name'||i, printf('%.400c','x') FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000) "
                         "INSERT INTO b SELECT i, 'c'||i, randomblob(600) FROM n;"));
  }
  ASSERT_GT(fs::file_size(path), 8u << 20);  // large enough to be checked in parts
  const auto verdicts = [&](const std::string& file) {
    auto db = core::Connection::open(file, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db);
    auto whole = detail::pragma_text(*db, "PRAGMA integrity_check");
    auto parts = detail::integrity_text(*db, file);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(parts);
    return std::pair{*whole == "ok", *parts == "ok"};
  };

  struct Case {
    const char* why;
    bool stale_index;   // rows deleted while their index was hidden from the writer
    bool corrupt_page;  // a page in the middle overwritten with zeros
    bool sound;
  } cases[] = {
      {"a sound file", false, false, true},
      {"an index holding entries of rows that are gone (only the table's own check sees it)", true, false, false},
      {"a page overwritten in the middle", false, true, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.why);
    const std::string file = dir.file("case-" + std::to_string(i) + ".db");
    fs::copy_file(path, file);
    if (c.stale_index) {
      auto db = core::Connection::open(file, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("PRAGMA writable_schema=ON;"
                           "UPDATE sqlite_schema SET type='table', name='hidden', tbl_name='hidden', "
                           "sql='CREATE TABLE hidden(x)' WHERE name='a_name';"));
      db->close();
      auto again = core::Connection::open(file, SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(again);
      ASSERT_TRUE(again->exec("DELETE FROM a WHERE id%7=0; PRAGMA writable_schema=ON;"
                              "UPDATE sqlite_schema SET type='index', name='a_name', tbl_name='a', "
                              "sql='CREATE INDEX a_name ON a(name)' WHERE name='hidden';"));
    }
    if (c.corrupt_page) {
      const auto size = fs::file_size(file);
      std::FILE* out = std::fopen(file.c_str(), "r+b");
      ASSERT_NE(out, nullptr);
      std::fseek(out, static_cast<long>(size / 2 / 4096 * 4096), SEEK_SET);
      const std::string zeros(4096, '\0');
      std::fwrite(zeros.data(), 1, zeros.size(), out);
      std::fclose(out);
    }
    const auto [whole, parts] = verdicts(file);
    EXPECT_EQ(whole, c.sound);
    EXPECT_EQ(parts, whole);
  }
}

}  // namespace
}  // namespace quillance::backup::testing
