/*
 * Exercises the CSV export against a real SQLite database and real files in a temporary folder.
 * The fixture's runner inserts an audit row before it answers, so the row count afterwards shows
 * whether the savepoint was kept or rolled back. Other cases check the files left on disk, the
 * folder lock and the accepted operation names. The CsvCommand tests need no fixture and look at
 * the refusals and the log line.
 */
#include "output/csv_export.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/recovery_lock.hpp"

namespace quillance::output {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and the byte order mark exactly as written. A file that cannot be
// opened reads as an empty string.
std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The recovery gate passes: what the export does with its answer is under test here, the
// gate's own answers are the recovery module's.
struct PassingLedger final : state::FinancialLedger {
  int gates = 0;
  core::Status gate(state::AppState&) override {
    ++gates;
    return {};
  }
  // export_csv itself calls only gate; the other answers are errors, so code that came to depend
  // on them here would fail visibly.
  core::Result<std::string> before_digest(state::AppState&) override { return core::fail("STORAGE_ERROR"); }
  core::Status record(state::AppState&, std::string_view, std::string_view, std::string_view,
                      std::string_view) override {
    return core::fail("STORAGE_ERROR");
  }
  void forget() override {}
};

// A data folder with a database holding one table that stands for the audit log, and a
// folder outside it where the user saves.
class CsvExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "quillance-csv-XXXXXX").string();
    // canonical resolves symbolic links in the temporary path, so the folders built from root are
    // real paths.
    root = fs::canonical(::mkdtemp(tmpl.data())).string();
    state.data_dir = root + "/data";
    // A sibling of the data folder, because export paths inside the data folder are refused.
    out = root + "/out";
    fs::create_directories(state.data_dir);
    fs::create_directories(out);
    auto db = core::Connection::open(state.data_dir + "/quillance.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    state.db = std::move(*db);
    state.ledger = std::make_unique<PassingLedger>();
    ASSERT_TRUE(state.db.exec("CREATE TABLE audit_logs(action TEXT)"));
  }
  void TearDown() override {
    // The database is closed before its folder is deleted, and the error_code overload keeps a
    // failed removal from throwing.
    state.db.close();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::int64_t audit_rows() {
    auto s = state.db.prepare("SELECT count(*) FROM audit_logs");
    EXPECT_TRUE(s && s->step().value_or(false));
    return s->column_int64(0);
  }

  // An export operation that records its audit row, as the real ones do, then answers `reply`.
  OperationRunner exporting(core::Result<json> reply) {
    // The runner captures the fixture and a copy of the reply, so it must not outlive the test.
    // The insert happens whatever the reply is, even a refusal.
    return [this, reply](state::AppState& st, const std::optional<std::string>& token, const std::string& operation,
                         const json&) -> core::Result<json> {
      last_token = token;
      last_operation = operation;
      EXPECT_TRUE(st.db.exec("INSERT INTO audit_logs VALUES('EXPORTED')"));
      return reply;
    };
  }

  std::string root, out;
  state::AppState state;
  std::optional<std::string> last_token;
  std::string last_operation;
};

TEST_F(CsvExportTest, WritesTheFileAndKeepsTheAuditRecord) {
  // The upper-case extension is deliberate input: the "csv" check has to accept it.
  const std::string path = out + "/clients.CSV";
  auto r = export_csv(state, std::string("tok"), "records.csv", json{{"entity", "clients"}}, path,
                      exporting(json{{"csv", "\xEF\xBB\xBF\"a\";\"b\"\r\n"}}));
  ASSERT_TRUE(r) << r.error().code;
  EXPECT_EQ(*r, (json{{"ok", true}, {"path", path}}));
  EXPECT_EQ(read(path), "\xEF\xBB\xBF\"a\";\"b\"\r\n");
  EXPECT_EQ(audit_rows(), 1);
  EXPECT_EQ(last_token, std::optional<std::string>("tok"));
  EXPECT_EQ(last_operation, "records.csv");
  // With no outer transaction, the savepoint itself opened one; releasing it must leave none
  // behind.
  EXPECT_FALSE(state.db.in_transaction());
}

TEST_F(CsvExportTest, FailuresAfterTheOperationRollItBack) {
  std::ofstream(out + "/taken.csv") << "keep";
  struct Case {
    std::string path;
    core::Result<json> reply;
    std::string code;
  };
  // The rows stop at different stages: the existing file at the write, the data-folder path and
  // the leading space at the path check, the number and the array when the text is looked up, and
  // UNAUTHORIZED at the operation's own answer. In each case the runner has already inserted its
  // row, so a count of 0 proves the rollback.
  const Case cases[] = {
      {out + "/taken.csv", json{{"csv", "x"}}, "FILE_EXISTS"},
      {state.data_dir + "/inside.csv", json{{"csv", "x"}}, "INVALID_PATH"},
      {" " + out + "/space.csv", json{{"csv", "x"}}, "INVALID_PATH"},
      {out + "/no-text.csv", json{{"csv", 42}}, "FILE_WRITE_ERROR"},
      {out + "/no-object.csv", json::array({"csv"}), "FILE_WRITE_ERROR"},
      {out + "/refused.csv", core::fail("UNAUTHORIZED"), "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    auto r = export_csv(state, std::nullopt, "reports.csv", json::object(), c.path, exporting(c.reply));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(audit_rows(), 0) << c.path;
    EXPECT_FALSE(state.db.in_transaction()) << c.path;
  }
  // The earlier content must survive: a refused export neither overwrites nor deletes a file it
  // did not create.
  EXPECT_EQ(read(out + "/taken.csv"), "keep");
  EXPECT_FALSE(fs::exists(out + "/no-text.csv"));
  EXPECT_FALSE(fs::exists(out + "/refused.csv"));
}

TEST_F(CsvExportTest, AFailedReleaseRemovesTheWrittenFile) {
  // An operation that ends the savepoint itself makes the final release fail: the file written
  // in the meantime must not stay behind as if the export had succeeded.
  const std::string path = out + "/released.csv";
  auto r = export_csv(state, std::nullopt, "records.csv", json::object(), path,
                      [](state::AppState& st, const std::optional<std::string>&, const std::string&,
                         const json&) -> core::Result<json> {
                        // Releasing the outermost savepoint commits and ends the transaction. The
                        // later RELEASE then finds no such savepoint, and neither does the undo,
                        // whose failure is ignored; the caller still gets STORAGE_ERROR.
                        EXPECT_TRUE(st.db.exec("RELEASE native_csv_output"));
                        return json{{"csv", "x"}};
                      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "STORAGE_ERROR");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(state.db.in_transaction());
}

TEST_F(CsvExportTest, TheDataFolderLockIsHeldAcrossTheOperationAndReleasedAfter) {
  bool held_during = false;
  auto held = [&](state::AppState& st, const std::optional<std::string>&, const std::string&,
                  const json&) -> core::Result<json> {
    // A zero wait answers at once. Failure to get the lock here, from within the running
    // operation, shows that export_csv is holding it.
    held_during = !platform::acquire_recovery_lock(st.data_dir, std::chrono::milliseconds(0));
    return json{{"csv", "x"}};
  };
  ASSERT_TRUE(export_csv(state, std::nullopt, "reports.csv", json::object(), out + "/locked.csv", held));
  EXPECT_TRUE(held_during);
  EXPECT_TRUE(platform::acquire_recovery_lock(state.data_dir, std::chrono::milliseconds(0)));
  // Also after a failure.
  ASSERT_FALSE(export_csv(state, std::nullopt, "reports.csv", json::object(), out + "/locked.csv", held));
  // The second export failed because locked.csv already existed from the first, so this covers
  // release on an error return.
  EXPECT_TRUE(platform::acquire_recovery_lock(state.data_dir, std::chrono::milliseconds(0)));
}

TEST_F(CsvExportTest, OnlyTheThreeCsvOperationsRun) {
  bool ran = false;
  auto runner = [&](state::AppState&, const std::optional<std::string>&, const std::string&, const json&) -> core::Result<json> {
    ran = true;
    return json{{"csv", "x"}};
  };
  // Near misses are included: another letter case, a trailing space and the empty name. The
  // comparison is exact, so none of them may reach the runner.
  for (const char* op : {"records.list", "RECORDS.CSV", "records.csv ", "backup.create", ""}) {
    auto r = export_csv(state, std::nullopt, op, json::object(), out + "/x.csv", runner);
    ASSERT_FALSE(r) << op;
    EXPECT_EQ(r.error().code, "FORBIDDEN") << op;
  }
  EXPECT_FALSE(ran);
  // Each operation gets its own file name, since an existing file would be refused.
  for (const char* op : {"imports.template", "records.csv", "reports.csv"}) {
    auto r = export_csv(state, std::nullopt, op, json::object(), out + "/" + op + ".csv", runner);
    EXPECT_TRUE(r) << op;
  }
}

TEST(CsvCommand, RefusalsAndTheErrorStreamLine) {
  std::ostringstream err;
  int calls = 0;
  // Stands for run_locked; the counter shows whether it was reached at all.
  auto ok = [&]() -> std::optional<core::Result<json>> {
    ++calls;
    return core::Result<json>(json{{"ok", true}, {"path", "/x.csv"}});
  };

  // A view other than the main one: refused before the state is touched, no line.
  auto forbidden = quillance_save_csv("document-1", "records.csv", ok, err);
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().code, "FORBIDDEN");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(err.str(), "");

  // A poisoned state: no line either.
  auto poisoned = quillance_save_csv("main", "records.csv", [] { return std::optional<core::Result<json>>(); }, err);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().code, "STORAGE_ERROR");
  EXPECT_EQ(err.str(), "");

  // An operation that is not a CSV export: refused by export_csv, and the line says so.
  state::AppState state;
  // The folder does not exist and no database is opened, so a FORBIDDEN answer shows that the
  // operation name is checked before either is used.
  state.data_dir = "/nonexistent";
  state.ledger = std::make_unique<PassingLedger>();
  auto records_list = quillance_save_csv(
      "main", "records.list",
      [&]() -> std::optional<core::Result<json>> {
        return export_csv(state, std::nullopt, "records.list", json::object(), "/tmp/x.csv",
                          [](state::AppState&, const std::optional<std::string>&, const std::string&,
                             const json&) -> core::Result<json> { return json::object(); });
      },
      err);
  ASSERT_FALSE(records_list);
  EXPECT_EQ(records_list.error().code, "FORBIDDEN");
  EXPECT_EQ(err.str(), "native-file csv operation=records.list result=FORBIDDEN\n");

  // Clears the earlier line so the next comparison sees one call's output.
  err.str("");
  auto saved = quillance_save_csv("main", "records.csv", ok, err);
  ASSERT_TRUE(saved);
  EXPECT_EQ(err.str(), "native-file csv operation=records.csv result=OK\n");
}

TEST(CsvCommand, LogLineStaysOneLine) {
  const core::Result<json> refused = core::fail("FORBIDDEN");
  // The line feed becomes \x0a, the escape byte \x1b and the backslash \x5c; the letters around
  // them stay as they are.
  EXPECT_EQ(csv_log_line("a\nb\x1b\\c", refused), "native-file csv operation=a\\x0ab\\x1b\\x5cc result=FORBIDDEN\n");
  const std::string line = csv_log_line(std::string(10000, 'x'), refused);
  // The name is cut to 128 bytes plus "...": 26 for the prefix, 131 for the name, 8 for "
  // result=", 9 for FORBIDDEN and the line feed make 175.
  EXPECT_LT(line.size(), 200u);
  // The first line feed found is also the last character, so there is exactly one.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace
}  // namespace quillance::output
