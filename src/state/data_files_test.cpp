#include "state/data_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/query.hpp"
#include "output/csv_export.hpp"
#include "output/pdf_export.hpp"
#include "state/write_frame.hpp"
#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::state {
namespace {

using quillance::testing::code_of;
using quillance::testing::DomainFixture;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_new(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `rm name*`, then `bytes` written as a new file under the name.
void replace_file(const std::string& path, const std::string& bytes) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  write_new(path, bytes);
}

// A signed-in administrator with one validated invoice of 1,000.00 to pay.
struct Paying : DomainFixture {
  std::string token;
  std::string invoice;
  std::string db_path = state->data_dir + "/quillance.db";
  std::string ledger_path = state->data_dir + "/recovery/ledger.db";

  Paying() {
    testing::seed_client(db(), {.id = "client-1"});
    token = sign_in_admin();
    json lines = json::array({{{"description", "Conseil"},
                               {"quantity_milli", 1000},
                               {"unit", "h"},
                               {"price_cents", 100000},
                               {"discount_bp", 0},
                               {"tax_bp", 0}}});
    auto saved = request("documents.save",
                         {{"kind", "invoice"}, {"client_id", "client-1"}, {"date", "2027-01-14"}, {"lines", lines}});
    if (!saved) throw std::runtime_error("documents.save: " + saved.error().code);
    invoice = (*saved)["document"]["id"];
    if (auto v = request("invoices.validate", {{"id", invoice}}); !v) throw std::runtime_error(v.error().code);
  }
  core::Result<json> request(const std::string& operation, json args = json::object()) {
    return gateway::handle_request(*state, token, operation, std::move(args));
  }
  core::Result<json> pay() {
    return request("payments.record",
                   {{"invoice_id", invoice}, {"date", "2027-01-15"}, {"amount_cents", 60000}, {"method", "transfer"}});
  }
  // The database whole in its main file, as a copy of it would be taken.
  std::string whole_copy() {
    EXPECT_TRUE(db().exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    return read_bytes(db_path);
  }
  // Closes the state and opens the folder again, as a new start of the program does.
  std::string restart() {
    state.reset();
    auto opened = gateway::open_app_state(dir.file("data"));
    if (!opened) return opened.error().code;
    state = std::move(*opened);
    token = sign_in_admin();
    return "OK";
  }
  std::int64_t payments() { return count("SELECT count(*) FROM payments"); }
  // The stage of every ledger event, in order.
  std::vector<std::string> ledger_stages() {
    std::vector<std::string> stages;
    auto ledger = core::Connection::open(ledger_path, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(ledger);
    if (!ledger) return stages;
    auto rows = core::query_json(*ledger, "SELECT json_extract(body,'$.stage') AS stage FROM events ORDER BY seq", {});
    EXPECT_TRUE(rows);
    if (rows) {
      for (const json& r : *rows) stages.push_back(r["stage"]);
    }
    return stages;
  }
};

// Each way a path can stop naming the file the state holds, seen by the next request before its
// gate; the state keeps refusing even once the original is back under its name.
TEST(DataFiles, ARequestIsRefusedOnceAPathNamesAnotherObject) {
  struct Case {
    const char* name;
    // Changes the folder; `undo` puts the original object back under its name where it can.
    std::function<void(Paying&)> change;
    std::function<void(Paying&)> undo;
  };
  const Case cases[] = {
      // The database removed and a copy of the same bytes put in: a new inode.
      {"database copied back in",
       [](Paying& f) {
         const std::string bytes = f.whole_copy();
         ASSERT_EQ(::rename(f.db_path.c_str(), (f.db_path + ".away").c_str()), 0);
         write_new(f.db_path, bytes);
       },
       [](Paying& f) { ASSERT_EQ(::rename((f.db_path + ".away").c_str(), f.db_path.c_str()), 0); }},
      // Gone without a successor: the name leads nowhere.
      {"database renamed away",
       [](Paying& f) { ASSERT_EQ(::rename(f.db_path.c_str(), (f.db_path + ".away").c_str()), 0); },
       [](Paying& f) { ASSERT_EQ(::rename((f.db_path + ".away").c_str(), f.db_path.c_str()), 0); }},
      // A link to the very file is still another object at the path.
      {"database replaced by a link to itself",
       [](Paying& f) {
         ASSERT_EQ(::rename(f.db_path.c_str(), (f.db_path + ".away").c_str()), 0);
         ASSERT_EQ(::symlink((f.db_path + ".away").c_str(), f.db_path.c_str()), 0);
       },
       [](Paying& f) {
         ASSERT_EQ(::unlink(f.db_path.c_str()), 0);
         ASSERT_EQ(::rename((f.db_path + ".away").c_str(), f.db_path.c_str()), 0);
       }},
      // The ledger copied back in: the same chain, but not the file the state verified.
      {"ledger copied back in",
       [](Paying& f) {
         const std::string bytes = read_bytes(f.ledger_path);
         ASSERT_EQ(::rename(f.ledger_path.c_str(), (f.ledger_path + ".away").c_str()), 0);
         write_new(f.ledger_path, bytes);
       },
       [](Paying& f) { ASSERT_EQ(::rename((f.ledger_path + ".away").c_str(), f.ledger_path.c_str()), 0); }},
      // The whole data folder moved aside and a copy of it put in its place.
      {"data folder copied back in",
       [](Paying& f) {
         const std::string folder = f.state->data_dir;
         f.whole_copy();
         ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
         std::filesystem::copy(folder + ".away", folder, std::filesystem::copy_options::recursive);
       },
       [](Paying& f) {
         const std::string folder = f.state->data_dir;
         std::filesystem::remove_all(folder);
         ASSERT_EQ(::rename((folder + ".away").c_str(), folder.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paying f;
    ASSERT_EQ(code_of(f.request("payments.list")), "OK");
    const std::string ledger = read_bytes(f.ledger_path);
    c.change(f);
    EXPECT_EQ(code_of(f.pay()), "RECOVERY_UNSAFE_PATH");
    c.undo(f);
    EXPECT_EQ(code_of(f.request("payments.list")), "RECOVERY_UNSAFE_PATH");
    EXPECT_TRUE(read_bytes(f.ledger_path) == ledger) << "the ledger changed";
    EXPECT_EQ(f.restart(), "OK");
    EXPECT_EQ(f.payments(), 0);
  }
}

// A payment whose database file is replaced while its write frame runs, by a copy taken just
// before the request (what a user putting back "the file as it was" by hand would put there). It
// never answers success; a new start on the file then at the path finds no payment and settles
// the ledger, whose history never holds the payment as done, and the program pays again.
TEST(DataFiles, AWriteWhoseFileIsReplacedInItsFrameNeverAnswersSuccess) {
  struct Case {
    const char* point;
    // What the ledger gained by the refused payment, then by the new start.
    std::vector<std::string> refused;
    std::vector<std::string> restarted;
  };
  const Case cases[] = {
      // Seen before the recording: the ledger is not touched at all.
      {"before-record", {}, {}},
      // Seen after the recording, before COMMIT: rolled back. The prepared event is the one the
      // ledger takes before every COMMIT; the next start finds the database as it was before and
      // aborts it.
      {"before-commit", {"financial_prepared"}, {"financial_aborted"}},
      // Committed into the removed file: the gate that would complete the event is not run, and
      // the next start aborts it against the file at the path.
      {"after-commit", {"financial_prepared"}, {"financial_aborted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    Paying f;
    const std::string before = f.whole_copy();
    std::vector<std::string> stages = f.ledger_stages();
    int swaps = 0;
    {
      ScopedWriteFrameHook hook([&](std::string_view point) {
        if (point != c.point) return;
        ++swaps;
        replace_file(f.db_path, before);
      });
      EXPECT_EQ(code_of(f.pay()), "RECOVERY_UNSAFE_PATH");
    }
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(code_of(f.request("payments.list")), "RECOVERY_UNSAFE_PATH");
    stages.insert(stages.end(), c.refused.begin(), c.refused.end());
    EXPECT_EQ(f.ledger_stages(), stages);
    ASSERT_EQ(f.restart(), "OK");
    EXPECT_EQ(f.payments(), 0);
    stages.insert(stages.end(), c.restarted.begin(), c.restarted.end());
    EXPECT_EQ(f.ledger_stages(), stages);
    EXPECT_EQ(code_of(f.pay()), "OK");
  }
}

// The file saves take the data-folder lock outside the request entry; they refuse a replaced
// database too, before the operation runs and before any file is written.
TEST(DataFiles, FileSavesAreRefusedOnAReplacedDatabase) {
  struct Case {
    const char* name;
    std::function<std::string(Paying&, const std::string& path, int& runs)> save;
  };
  const Case cases[] = {
      {"CSV save",
       [](Paying& f, const std::string& path, int& runs) {
         auto runner = [&](AppState&, const std::optional<std::string>&, const std::string&, const json&) {
           ++runs;
           return core::Result<json>(json{{"csv", "a;b\r\n"}});
         };
         return code_of(output::export_csv(*f.state, f.token, "records.csv", json::object(), path, runner));
       }},
      {"PDF save",
       [](Paying& f, const std::string& path, int&) {
         return code_of(output::export_pdf(*f.state, f.token, {{"path", path}}, "%PDF-1.4\n", std::nullopt));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paying f;
    const std::string path = f.dir.file(std::string(c.name) == "CSV save" ? "out.csv" : "out.pdf");
    replace_file(f.db_path, f.whole_copy());
    int runs = 0;
    EXPECT_EQ(c.save(f, path, runs), "RECOVERY_UNSAFE_PATH");
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

}  // namespace
}  // namespace quillance::state
