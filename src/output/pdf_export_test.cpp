/*
 * Runs the PDF check and export against a fixture's application state, with files on disk and an
 * SQLite audit log. Each test compares three things: the returned code, the files in the output
 * folder and the rows in audit_logs, since a file and its record must appear together or not at
 * all. Failures inside the export are forced with file-operation faults and an SQLite commit hook,
 * which reach steps that arguments alone cannot. Every test starts from the folder and the
 * exporter session that SetUp makes.
 */
#include "output/pdf_export.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/file_ops.hpp"
#include "platform/recovery_lock.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::output::pdf_export_test {
namespace {

namespace fs = std::filesystem;
using testing::code_of;

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file exists.
std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr std::string_view kPdf = "%PDF-1.7\n% a page\n";

class PdfExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = fx.dir.file("out");
    fs::create_directories(out);
    // canonical needs an existing path, so the folder is created first.
    out = fs::canonical(out).string();
    exporter = fx.sign_in_with({"documents.export"});
  }

  // Success becomes "OK", so one comparison covers both outcomes and a mismatch prints the error
  // code.
  std::string code(const core::Status& s) { return s ? std::string("OK") : s.error().code; }
  // The leading wildcard counts both PDF_EXPORTED and REPORT_PDF_EXPORTED, so zero means that
  // neither kind was recorded.
  std::int64_t exports() { return fx.count("SELECT count(*) FROM audit_logs WHERE action LIKE '%PDF_EXPORTED'"); }

  testing::DomainFixture fx;
  std::string out;
  std::string exporter;
};

TEST_F(PdfExportTest, RefusesTheCallerOrThePathBeforeAnythingIsWritten) {
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // export looks at the path.
  std::ofstream(out + "/taken.pdf") << "keep";
  // A valid session without documents.export: it has to give FORBIDDEN, where a missing token
  // gives UNAUTHORIZED.
  const std::string viewer = fx.sign_in_with({"invoices.view"});
  struct Case {
    std::optional<std::string> token;
    json args;
    std::string code;
  };
  const Case cases[] = {
      {std::nullopt, {{"path", out + "/a.pdf"}}, "UNAUTHORIZED"},
      // Printing a document is not exporting it.
      {viewer, {{"path", out + "/a.pdf"}}, "FORBIDDEN"},
      {exporter, json::object(), "INVALID_INPUT"},
      {exporter, {{"path", nullptr}}, "INVALID_INPUT"},
      {exporter, {{"path", "   "}}, "INVALID_INPUT"},
      {exporter, {{"path", out + "/a\tb.pdf"}}, "INVALID_INPUT"},
      {exporter, {{"path", "a.pdf"}}, "INVALID_PATH"},
      {exporter, {{"path", out + "/a.pdf.txt"}}, "INVALID_PATH"},
      {exporter, {{"path", out + "/a:b.pdf"}}, "INVALID_PATH"},
      {exporter, {{"path", fx.state->data_dir + "/a.pdf"}}, "INVALID_PATH"},
      {exporter, {{"path", out + "/taken.pdf"}}, "FILE_EXISTS"},
      {exporter, {{"path", out + "/missing/a.pdf"}}, "FILE_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(check_pdf_export(*fx.state, c.token, c.args)), c.code) << c.args.dump();
    // The export must refuse with the same code as the check alone. Several cases share a.pdf,
    // which works because no refused call creates it.
    EXPECT_EQ(code(export_pdf(*fx.state, c.token, c.args, kPdf)), c.code) << c.args.dump();
  }
  EXPECT_EQ(read(out + "/taken.pdf"), "keep");
  EXPECT_EQ(exports(), 0);
  // Spaces around the path are trimmed; the extension's case does not matter.
  EXPECT_EQ(code(check_pdf_export(*fx.state, exporter, {{"path", "  " + out + "/b.PDF "}})), "OK");
  EXPECT_FALSE(fs::exists(out + "/b.PDF"));
}

TEST_F(PdfExportTest, WritesTheFileWithItsAuditRecord) {
  ASSERT_EQ(code(export_pdf(*fx.state, exporter, {{"path", " " + out + "/FAC-1.pdf"}, {"id", "inv-1"}, {"language", "fr"}}, kPdf)), "OK");
  EXPECT_EQ(read(out + "/FAC-1.pdf"), kPdf);
  struct stat st {};
  ASSERT_EQ(::stat((out + "/FAC-1.pdf").c_str(), &st), 0);
  // The mask drops the file-type bits; what remains must be exactly read and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fx.rows("SELECT action, entity_id, entity_type FROM audit_logs WHERE action='PDF_EXPORTED'"),
            json::parse(R"([{"action":"PDF_EXPORTED","entity_id":"inv-1","entity_type":""}])"));
  EXPECT_FALSE(fx.db().in_transaction());

  // A document without a text id is recorded with an empty one.
  ASSERT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/no-id.pdf"}, {"id", 5}}, kPdf)), "OK");
  // The first export was recorded under inv-1, so only the second one matches.
  EXPECT_EQ(fx.count("SELECT count(*) FROM audit_logs WHERE action='PDF_EXPORTED' AND entity_id=''"), 1);

  // A report keeps its date range and language, null when absent, in key order.
  ASSERT_EQ(code(export_pdf(*fx.state, exporter,
                            {{"path", out + "/r.pdf"}, {"report", "vat"}, {"date_start", "2027-01-01"}, {"date_end", 20270131}},
                            kPdf)),
            "OK");
  const json report = fx.rows("SELECT entity_type, entity_id, context FROM audit_logs WHERE action='REPORT_PDF_EXPORTED'");
  // Stops here when the row is missing, since the lines below index report[0].
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["entity_type"], "report");
  EXPECT_EQ(report[0]["entity_id"], "vat");
  // Compared as text, not as parsed JSON, so key order counts and the numeric date_end must stay
  // unquoted.
  EXPECT_EQ(report[0]["context"], R"({"date_end":20270131,"date_start":"2027-01-01","language":null})");
}

TEST_F(PdfExportTest, AFailureAfterTheRecordRollsItBackAndLeavesNoFile) {
  std::ofstream(out + "/taken.pdf") << "keep";
  // Bytes that are no PDF are refused before anything is recorded.
  for (std::string_view bytes : {std::string_view(""), std::string_view("%PDF"), std::string_view("<html>%PDF-")}) {
    // Three near misses: nothing at all, a header one character short of "%PDF-", and the full
    // header but not at the start.
    EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/x.pdf"}}, bytes)), "PDF_ERROR");
  }
  // A target that appeared after the first check (another program saved there meanwhile).
  EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/taken.pdf"}}, kPdf)), "FILE_EXISTS");
  EXPECT_EQ(read(out + "/taken.pdf"), "keep");
  {
    platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Fsync, 1, ENOSPC)});
    EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/full.pdf"}}, kPdf)), "FILE_WRITE_ERROR");
    // Proves that the export got as far as the fsync, so the write error came from the injected
    // ENOSPC and not from an earlier step.
    EXPECT_TRUE(faults.all_fired());
  }
  EXPECT_FALSE(fs::exists(out + "/full.pdf"));
  EXPECT_FALSE(fs::exists(out + "/x.pdf"));
  EXPECT_EQ(exports(), 0);
  // A savepoint left open by a failed export would still show here as a transaction.
  EXPECT_FALSE(fx.db().in_transaction());
}

// Refuses the commit that releasing the savepoint makes, and notes whether the data-folder lock
// was held at that moment.
struct CommitProbe {
  std::string data_dir;
  bool refuse = false;
  bool lock_held = false;
  // Static because SQLite takes a plain function pointer; the probe comes back through the void
  // pointer given at registration.
  static int hook(void* self) {
    auto* p = static_cast<CommitProbe*>(self);
    // Tries to take the lock without waiting: failure means that it is already held. If the
    // attempt succeeds, the temporary result goes away at the end of the statement.
    p->lock_held = !platform::acquire_recovery_lock(p->data_dir, std::chrono::milliseconds(0));
    // A non-zero return makes SQLite turn the commit into a rollback.
    return p->refuse ? 1 : 0;
  }
};

TEST_F(PdfExportTest, TheLockIsHeldToTheReleaseAndAFailedReleaseRemovesTheFile) {
  CommitProbe probe{fx.state->data_dir};
  sqlite3_commit_hook(fx.db().get(), &CommitProbe::hook, &probe);
  ASSERT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/ok.pdf"}}, kPdf)), "OK");
  // lock_held starts false, so true also shows that the hook ran.
  EXPECT_TRUE(probe.lock_held);

  probe.refuse = true;
  EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/refused.pdf"}}, kPdf)), "STORAGE_ERROR");
  // Unhooked before the probe goes out of scope, since SQLite keeps the bare pointer.
  sqlite3_commit_hook(fx.db().get(), nullptr, nullptr);
  EXPECT_FALSE(fs::exists(out + "/refused.pdf"));
  // The one record belongs to ok.pdf; the refused export left none.
  EXPECT_EQ(exports(), 1);
  EXPECT_FALSE(fx.db().in_transaction());
  // Released after the call, whatever its outcome.
  EXPECT_TRUE(platform::acquire_recovery_lock(fx.state->data_dir, std::chrono::milliseconds(0)));
}

TEST_F(PdfExportTest, AStagedFileIsMovedIntoPlaceWithoutReplacingAnything) {
  const std::string staged = fx.dir.file("staged.pdf");
  std::ofstream(staged, std::ios::binary) << kPdf;
  ASSERT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/moved.pdf"}}, kPdf, staged)), "OK");
  EXPECT_EQ(read(out + "/moved.pdf"), kPdf);
  EXPECT_FALSE(fs::exists(staged));

  // The target appears between the check and the move: the move refuses, nothing is replaced.
  std::ofstream(staged, std::ios::binary) << kPdf;
  {
    // raced.pdf does not exist on disk, so FILE_EXISTS can only come from the move itself, not
    // from the earlier check.
    platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Renameat2, 1, EEXIST)});
    EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/raced.pdf"}}, kPdf, staged)), "FILE_EXISTS");
  }
  EXPECT_FALSE(fs::exists(out + "/raced.pdf"));
  // On another file system the bytes are written instead.
  {
    platform::ScopedFileFaults faults({platform::fail_call(platform::FileOp::Renameat2, 1, EXDEV)});
    EXPECT_EQ(code(export_pdf(*fx.state, exporter, {{"path", out + "/copied.pdf"}}, kPdf, staged)), "OK");
  }
  EXPECT_EQ(read(out + "/copied.pdf"), kPdf);
  // moved.pdf and copied.pdf are recorded; the record of raced.pdf was rolled back.
  EXPECT_EQ(exports(), 2);
}

}  // namespace
}  // namespace quillance::output::pdf_export_test
