// The database file replaced under a running program, from outside as a user would do it: the
// program, signed in, holds its connection on one file while the data folder's `quillance.db`
// is removed and another file put in its place, or overwritten where it stands. A payment sent
// then must be refused, the ledger must gain nothing, and once the right file is back a new start
// must find the business as it was: no payment, no refusal.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "scenario/cli_process.hpp"
#include "support/temp_dir.hpp"

using quillance::json;
using quillance::scenario::CliProcess;

namespace file_swap_scenario_test {
namespace {

using quillance::testing::TempDir;

constexpr const char* kPassword = "correct horse battery";

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` into the file at `path` through its existing inode (truncated first), or into a
// new file when there is none.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The database whole in its main file (what the write-ahead file held is moved in first), as a
// user's copy of an idle program's file would be.
std::string whole_copy(const std::string& db_path) {
  {
    auto db = quillance::core::Connection::open(db_path, SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(db);
    if (db) {
      EXPECT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
  }
  return read_bytes(db_path);
}

// `rm quillance.db*`, then the copy put in under the same name: a new file.
void replace_file(const std::string& db_path, const std::string& bytes) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((db_path + suffix).c_str());
  write_bytes(db_path, bytes);
}

// A data folder with its first administrator and one client.
void set_up_folder(const std::string& data, const char* client_name) {
  {
    CliProcess cli(data);
    ASSERT_EQ(cli.request(std::nullopt, "auth.setup",
                          {{"username", "admin"}, {"name", "Nadia Admin"}, {"password", kPassword}}),
              json::parse(R"({"result":{"ok":true}})"));
    ASSERT_EQ(cli.finish(), 0);
  }
  auto db = quillance::core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(db);
  auto st = db->prepare("INSERT INTO clients(id,code,type,name) VALUES('client-1','C001','company',?1)");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_all({std::string(client_name)}));
  ASSERT_TRUE(st->run());
}

std::string sign_in(CliProcess& cli) {
  json login = cli.request(std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
  EXPECT_TRUE(login.contains("result")) << login.dump();
  return login.contains("result") ? login["result"]["token"].get<std::string>() : std::string();
}

json invoice_args() {
  return {{"kind", "invoice"},
          {"client_id", "client-1"},
          {"date", "2025-03-14"},
          {"lines", json::array({{{"description", "Conseil"},
                                  {"quantity_milli", 1000},
                                  {"unit", "h"},
                                  {"price_cents", 100000},
                                  {"discount_bp", 0},
                                  {"tax_bp", 0}}})}};
}

json payment_args(const std::string& invoice) {
  return {{"invoice_id", invoice}, {"date", "2025-03-20"}, {"amount_cents", 60000}, {"method", "transfer"}};
}

enum class Swap {
  SameFileNewInode,   // removed, and a copy of the very same bytes put back
  OlderInPlace,       // overwritten where it stands with a copy taken before the invoice existed
  OtherInstallation,  // removed, and another installation's file put in its place
};

struct Case {
  const char* name;
  Swap swap;
  const char* code;  // the answer to the payment and to every request after it
};

TEST(FileSwapScenario, AReplacedDatabaseIsRefusedAndTheLedgerRecordsNothing) {
  const Case cases[] = {
      // Same content, other file: only the identity tells; the program must not write into the
      // removed file while the path shows another.
      {"same file, new inode", Swap::SameFileNewInode, "RECOVERY_UNSAFE_PATH"},
      // Same file, older content: the identity cannot tell; the gate sees the validated
      // invoice the ledger holds missing from the database.
      {"older copy in place", Swap::OlderInPlace, "RECOVERY_ROLLBACK_DETECTED"},
      // Another business's file: refused before its own history is even read.
      {"another installation's file", Swap::OtherInstallation, "RECOVERY_UNSAFE_PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string data = t.file("data");
    const std::string db_path = data + "/quillance.db";
    const std::string ledger_path = data + "/recovery/ledger.db";
    set_up_folder(data, "Atlas Négoce");
    std::string other;
    if (c.swap == Swap::OtherInstallation) {
      const std::string elsewhere = t.file("elsewhere");
      set_up_folder(elsewhere, "Rif Distribution");
      other = whole_copy(elsewhere + "/quillance.db");
    }

    CliProcess cli(data);
    const std::string token = sign_in(cli);
    const std::string before_invoice = whole_copy(db_path);
    json saved = cli.request(token, "documents.save", invoice_args());
    ASSERT_TRUE(saved.contains("result")) << saved.dump();
    const std::string invoice = saved["result"]["document"]["id"];
    json validated = cli.request(token, "invoices.validate", {{"id", invoice}});
    ASSERT_EQ(validated["result"]["document"]["status"], "validated") << validated.dump();

    const std::string current = whole_copy(db_path);
    const std::string ledger_before = read_bytes(ledger_path);
    switch (c.swap) {
      case Swap::SameFileNewInode:
        replace_file(db_path, current);
        break;
      case Swap::OlderInPlace:
        write_bytes(db_path, before_invoice);
        break;
      case Swap::OtherInstallation:
        replace_file(db_path, other);
        break;
    }

    EXPECT_EQ(cli.request(token, "payments.record", payment_args(invoice)), json({{"error", c.code}}));
    EXPECT_EQ(cli.request(token, "payments.list", json::object()), json({{"error", c.code}}));
    EXPECT_TRUE(read_bytes(ledger_path) == ledger_before) << "the ledger gained an event";
    ASSERT_EQ(cli.finish(), 0);

    // The business's own file back: the start takes it, and the payment is nowhere.
    replace_file(db_path, current);
    CliProcess again(data);
    const std::string token2 = sign_in(again);
    ASSERT_FALSE(token2.empty());
    EXPECT_EQ(again.request(token2, "payments.list", json::object()), json({{"result", json::array()}}));
    json detail = again.request(token2, "documents.detail", {{"id", invoice}});
    EXPECT_EQ(detail["result"]["financial"]["balance_cents"], 100000) << detail.dump().substr(0, 300);
    EXPECT_EQ(again.finish(), 0);
    EXPECT_TRUE(read_bytes(ledger_path) == ledger_before) << "the new start changed the ledger";
  }
}

}  // namespace
}  // namespace file_swap_scenario_test
