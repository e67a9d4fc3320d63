// The document command's flow with a scripted print engine: what runs under the state's mutex,
// what reaches the print window, the one outcome of a job, and what is left behind afterwards.
#include "shell/document_command.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "output/output.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::shell {
namespace {

namespace fs = std::filesystem;

// Gives an empty string when the file cannot be opened, so comparing the result with non-empty
// bytes also proves that the file is there.
std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A print window that does what the test tells it, and notes what it was asked.
struct ScriptedEngine : PrintEngine {
  // The ways a job can end: WritePdf and Fail deliver an outcome, Silent keeps the slot without
  // using it, Abandon lets it go unused, and RefuseJob turns the job down through the return
  // value.
  enum class Then { WritePdf, Fail, Silent, Abandon, RefuseJob };
  Then then = Then::WritePdf;
  bool window_fails = false;
  std::string fail_code = "PDF_ERROR";
  std::string pdf = "%PDF-1.7\n% scripted\n";
  // Runs inside run_print_job, before the job is noted or any outcome delivered, so a test can
  // look at the state at that moment.
  std::function<void()> during_job;

  std::vector<std::string> opened;  // labels
  std::vector<PrintJob> jobs;       // without their slot
  std::vector<bool> closed_with_folder;  // one per close: whether the job folder still existed
  // Holds the slot of a Silent job so that the waiting side cannot see it abandoned; closing the
  // window lets it go.
  std::shared_ptr<PrintOutcomeSlot> kept;

  core::Result<PrintWindowId> open_print_window(const std::string& label, const std::string& url) override {
    if (window_fails) return core::fail("PRINT_UNAVAILABLE");
    opened.push_back(label);
    urls.push_back(url);
    // The id is the number of windows opened so far, so the first one is 1.
    return opened.size();
  }
  bool run_print_job(PrintWindowId, PrintJob job) override {
    if (during_job) during_job();
    // Taken out before the job is copied into `jobs`. A noted job that still held the slot would
    // keep it alive, and Abandon could not be told from Silent.
    auto slot = std::move(job.slot);
    jobs.push_back(job);
    switch (then) {
      case Then::WritePdf:
        // A file that cannot be written ends as a refused job, with no outcome delivered.
        if (!output::write_new_file(job.pdf_path, pdf)) return false;
        slot->deliver({});
        return true;
      case Then::Fail:
        slot->deliver(core::fail(fail_code));
        slot->deliver({});  // a second outcome is dropped
        return true;
      case Then::Silent:
        // Something written meanwhile must go with the folder.
        std::ofstream(job.folder + "/webkit.pdf") << "%PDF-partial";
        kept = std::move(slot);
        return true;
      case Then::Abandon:
        // The local `slot` is destroyed on return and the noted job has none, so the engine holds
        // nothing more.
        return true;
      case Then::RefuseJob:
        return false;
    }
    return false;
  }
  void close_print_window(PrintWindowId) override {
    // The folder is looked up at the moment of closing, so true means that the window went first.
    // With no job noted the entry is false; a refused job was noted and counts.
    closed_with_folder.push_back(!jobs.empty() && fs::exists(jobs.back().folder));
    kept.reset();
  }
  std::vector<std::string> urls;
};

// Runs the command against a state from DomainFixture kept in a slot, with the engine and the
// print operation scripted. Tests steer it through `engine`, `replies` and `limit`, then look at
// `calls`, the audit log and the two folders.
class DocumentCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = fx.dir.file("tmp");
    out_dir = fx.dir.file("out");
    fs::create_directories(tmp);
    fs::create_directories(out_dir);
    exporter = fx.sign_in_with({"documents.export"});
    printer = fx.sign_in_with({"invoices.view"});
    // Must be read before the next line, which moves the state into the slot and leaves fx.state
    // empty. From there on tests reach the state through slot.with.
    data_dir = fx.state->data_dir;
    slot.store(std::move(fx.state));
    output.state = &slot;
    output.engine = &engine;
    output.temp_dir = tmp;
    // Generous for the jobs that deliver at once; the test of silent windows shortens it.
    output.limit = std::chrono::seconds(30);
    // Notes the call before deciding anything, so a refused call is counted too. A missing token
    // is refused without using up a queued reply; otherwise the queue is served from the front,
    // and once it is empty the call yields `page`.
    output.run_print_operation = [this](gateway::AppState&, const std::optional<std::string>& token, const std::string& op,
                                        const json& args) -> core::Result<json> {
      calls.push_back({op, args});
      if (!token) return core::fail("UNAUTHORIZED");
      if (!replies.empty()) {
        auto r = replies.front();
        replies.erase(replies.begin());
        return r;
      }
      return json{{"html", page}};
    };
  }

  Reply run(const json& args, const std::string& action, std::optional<std::string> token) {
    return run_document_command(output, DocumentArgs{std::move(token), args, action});
  }
  std::int64_t audits(const std::string& action) {
    // The dereference needs a usable state: slot.with gives nothing for an empty or poisoned one.
    // It also takes the mutex, so this must not be called from inside another slot.with.
    return *slot.with([&](gateway::AppState& s) {
      auto st = s.db.prepare("SELECT count(*) FROM audit_logs WHERE action=?1");
      EXPECT_TRUE(st && st->bind(1, std::string_view(action)));
      EXPECT_TRUE(st->step().value_or(false));
      return st->column_int64(0);
    });
  }
  // fs::is_empty throws for a missing path, so true also says that the temporary folder itself is
  // still there.
  bool tmp_is_empty() { return fs::is_empty(tmp); }

  testing::DomainFixture fx;
  // Declared before `output`, which holds plain pointers to the slot and the engine, so both
  // outlive it.
  StateSlot slot;
  ScriptedEngine engine;
  DocumentOutput output;
  std::string tmp, out_dir, exporter, printer, data_dir;
  std::string page = output::render_html_page(false, "Facture FAC-1", false, "<h1>FACTURE</h1>");
  // Used up one per operation call, which lets a test give the first and second run of one command
  // different answers.
  std::vector<core::Result<json>> replies;
  std::vector<std::pair<std::string, json>> calls;
};

TEST_F(DocumentCommandTest, APdfIsPrintedInItsOwnFolderAndSavedWithItsRecord) {
  const std::string path = out_dir + "/FAC-1.pdf";
  const Reply r = run({{"document_type", "invoice"}, {"id", "inv-1"}, {"language", "fr"}, {"path", path}}, "pdf", exporter);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (json{{"ok", true}, {"status", "pdf_saved"}}));
  EXPECT_EQ(read(path), engine.pdf);
  EXPECT_EQ(audits("PDF_EXPORTED"), 1);

  // The operation saw its own members only.
  ASSERT_EQ(calls.size(), 1u);
  // The document type chooses the operation: an invoice goes to commercial.print, while an order
  // goes to orders.print in a later test.
  EXPECT_EQ(calls[0].first, "commercial.print");
  EXPECT_EQ(calls[0].second, (json{{"id", "inv-1"}, {"language", "fr"}}));

  // The window got the marked page under a fresh label, in a private folder of its own.
  ASSERT_EQ(engine.jobs.size(), 1u);
  const PrintJob& job = engine.jobs[0];
  // The shape of a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(job.label, std::regex("document-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(engine.opened, std::vector<std::string>{job.label});
  // One label names the window, the folder and the mark in the page, which ties the three to the
  // same job.
  EXPECT_EQ(job.folder, tmp + "/" + job.label);
  EXPECT_EQ(job.pdf_path, job.folder + "/document.pdf");
  EXPECT_EQ(job.marked_page, output::mark_page(page, job.label));
  EXPECT_EQ(engine.urls[0], output::page_data_url(job.marked_page));
  EXPECT_FALSE(job.printing);
  EXPECT_FALSE(job.landscape);
  ASSERT_TRUE(job.layout.counter);
  EXPECT_TRUE(job.layout.margins);

  // Closed after its outcome; nothing left of the job.
  EXPECT_EQ(engine.closed_with_folder, std::vector<bool>{true});
  EXPECT_TRUE(tmp_is_empty());
}

// The cases follow the order of the command's checks, and operation_runs tells on which side of
// the operation each refusal falls. They share one engine, so the checks after the loop cover them
// all together.
TEST_F(DocumentCommandTest, ARefusalBeforeTheJobOpensNoWindowAndLeavesNothing) {
  std::ofstream(out_dir + "/taken.pdf") << "keep";
  // One byte over the limit; the page at the end of this test has exactly the limit and passes.
  const std::string big(output::max_print_page_bytes + 1, 'x');
  struct Case {
    json args;
    std::string action;
    std::optional<std::string> token;
    std::vector<core::Result<json>> replies;
    std::string code;
    std::size_t operation_runs;
  };
  const Case cases[] = {
      // Checked before the operation runs.
      {{{"document_type", "Order"}}, "print", exporter, {}, "INVALID_DOCUMENT_TYPE", 0},
      {{{"document_type", "order"}, {"orientation", "landscape"}}, "print", exporter, {}, "INVALID_INPUT", 0},
      {json::array(), "print", exporter, {}, "INVALID_INPUT", 0},
      // The operation's own refusal comes first, before the path is looked at.
      {{{"path", out_dir + "/taken.pdf"}}, "pdf", std::nullopt, {}, "UNAUTHORIZED", 1},
      {{{"id", "x"}}, "print", exporter, {core::fail("NOT_FOUND")}, "NOT_FOUND", 1},
      // Then the target: it exists, or the user may print but not export.
      {{{"path", out_dir + "/taken.pdf"}}, "pdf", exporter, {}, "FILE_EXISTS", 1},
      {{{"path", out_dir + "/new.pdf"}}, "pdf", printer, {}, "FORBIDDEN", 1},
      {{{"path", "relative.pdf"}}, "pdf", exporter, {}, "INVALID_PATH", 1},
      // Then the page itself.
      {json::object(), "print", exporter, {json{{"html", 5}}}, "PDF_ERROR", 1},
      {json::object(), "print", exporter, {json::array({"<html>"})}, "PDF_ERROR", 1},
      {json::object(), "print", exporter, {json{{"html", big}}}, "PRINT_LIMIT", 1},
  };
  for (const auto& c : cases) {
    calls.clear();
    // Replaces the whole queue, so a reply left unused by one case cannot reach the next.
    replies = c.replies;
    const Reply r = run(c.args, c.action, c.token);
    EXPECT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.error, c.code) << c.args.dump();
    EXPECT_EQ(calls.size(), c.operation_runs) << c.args.dump();
  }
  EXPECT_TRUE(engine.opened.empty());
  EXPECT_TRUE(tmp_is_empty());
  // The refused export neither emptied nor replaced the file that was there.
  EXPECT_EQ(read(out_dir + "/taken.pdf"), "keep");

  // A page of exactly the limit is printed.
  replies = {json{{"html", std::string(output::max_print_page_bytes, 'x')}}};
  EXPECT_TRUE(run(json::object(), "print", exporter).ok);
  EXPECT_EQ(engine.opened.size(), 1u);
}

TEST_F(DocumentCommandTest, EveryOutcomeButADialogClosesTheWindowBeforeTheFolderGoes) {
  struct Case {
    ScriptedEngine::Then then;
    bool window_fails;
    std::string fail_code;
    std::string expected;
    std::size_t closes;
  };
  const Case cases[] = {
      {ScriptedEngine::Then::Fail, false, "PRINT_UNAVAILABLE", "PRINT_UNAVAILABLE", 1},
      {ScriptedEngine::Then::Fail, false, "PDF_ERROR", "PDF_ERROR", 1},
      // No outcome within the limit: the job is cancelled, then its folder and file removed.
      {ScriptedEngine::Then::Silent, false, "", "PDF_ERROR", 1},
      // Every holder of the slot gone without an outcome ends the wait at once.
      {ScriptedEngine::Then::Abandon, false, "", "PDF_ERROR", 1},
      {ScriptedEngine::Then::RefuseJob, false, "", "PRINT_UNAVAILABLE", 1},
      {ScriptedEngine::Then::WritePdf, true, "", "PRINT_UNAVAILABLE", 0},
  };
  // The Silent case has to wait this out twice, once for each action.
  output.limit = std::chrono::milliseconds(200);
  for (const auto& c : cases) {
    // Assigned in place, so output.engine stays valid while the notes and any kept slot of the
    // previous case are dropped.
    engine = ScriptedEngine{};
    engine.then = c.then;
    engine.window_fails = c.window_fails;
    engine.fail_code = c.fail_code;
    for (const std::string action : {"print", "pdf"}) {
      const std::string path = out_dir + "/" + action + ".pdf";
      // The print action is given a path as well, and must not write there either.
      const Reply r = run({{"path", path}}, action, exporter);
      // A code delivered by the engine comes through unchanged, and the success that Fail delivers
      // second does not replace it.
      EXPECT_EQ(r.error, c.expected) << action << " " << static_cast<int>(c.then);
      EXPECT_FALSE(fs::exists(path));
      EXPECT_TRUE(tmp_is_empty()) << action << " " << static_cast<int>(c.then);
    }
    // Both actions ran on this engine: one close per job gives {true, true}, and a window that
    // never opened gives an empty list.
    EXPECT_EQ(engine.closed_with_folder, std::vector<bool>(2 * c.closes, true)) << static_cast<int>(c.then);
  }
  EXPECT_EQ(audits("PDF_EXPORTED"), 0);
}

// Printing needs no export right: this user holds only invoices.view, with which the pdf action
// was FORBIDDEN above.
TEST_F(DocumentCommandTest, ADialogThatOpenedKeepsItsWindowButNotItsFolder) {
  engine.then = ScriptedEngine::Then::WritePdf;
  const Reply r = run({{"document_type", "quotation"}, {"id", "q"}, {"orientation", "landscape"}}, "print", printer);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (json{{"ok", true}, {"status", "print_dialog_opened"}}));
  // Closing the window here would take the dialog away from the user, so success leaves it open,
  // unlike the pdf action.
  EXPECT_TRUE(engine.closed_with_folder.empty());
  // The engine wrote its file for this job too, and it went with the folder.
  EXPECT_TRUE(tmp_is_empty());
  ASSERT_EQ(engine.jobs.size(), 1u);
  EXPECT_TRUE(engine.jobs[0].printing);
  EXPECT_TRUE(engine.jobs[0].landscape);
  EXPECT_EQ(calls[0].second, (json{{"id", "q"}, {"orientation", "landscape"}}));
  EXPECT_EQ(audits("PDF_EXPORTED"), 0);
}

TEST_F(DocumentCommandTest, AnOrderIsPrintedAgainBeforeItsFileIsWritten) {
  const std::string path = out_dir + "/BC.pdf";
  // The order became inaccessible while its window printed: nothing is written.
  replies = {json{{"html", page}}, core::fail("NOT_FOUND")};
  Reply r = run({{"document_type", "order"}, {"id", "o1"}, {"orientation", "portrait"}, {"path", path}}, "pdf", exporter);
  EXPECT_EQ(r.error, "NOT_FOUND");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(calls[1].first, "orders.print");
  // Portrait is accepted for an order but not handed to its operation, whereas the quotation's
  // landscape above was.
  EXPECT_EQ(calls[1].second, (json{{"id", "o1"}}));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(audits("PDF_EXPORTED"), 0);
  EXPECT_TRUE(tmp_is_empty());

  calls.clear();
  // The queue is empty by now, so both runs get the default page, and the path is still free
  // because the refused order wrote nothing.
  r = run({{"document_type", "delivery"}, {"id", "d1"}, {"path", path}}, "pdf", exporter);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_EQ(audits("PDF_EXPORTED"), 1);
  // A commercial document is not printed again.
  calls.clear();
  EXPECT_TRUE(run({{"document_type", "credit"}, {"path", out_dir + "/AV.pdf"}}, "pdf", exporter).ok);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DocumentCommandTest, BytesThatAreNoPdfAreNotSaved) {
  // The engine still reports success and its file exists, so the refusal can come only from
  // looking at the bytes.
  engine.pdf = "<html>";
  EXPECT_EQ(run({{"path", out_dir + "/x.pdf"}}, "pdf", exporter).error, "PDF_ERROR");
  EXPECT_FALSE(fs::exists(out_dir + "/x.pdf"));
  EXPECT_TRUE(tmp_is_empty());
  EXPECT_EQ(audits("PDF_EXPORTED"), 0);
}

TEST_F(DocumentCommandTest, TheStateIsFreeWhileTheWindowWorksAndUnusableOnceAHolderFailed) {
  bool free_during_job = false;
  engine.during_job = [&] {
    // Tried from a second thread because the mutex is not recursive. The comparison with true also
    // fails for an empty optional, so an unusable state does not count as free.
    auto other = std::async(std::launch::async, [&] { return slot.with([](gateway::AppState&) { return true; }); });
    free_during_job = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get() == true;
  };
  EXPECT_TRUE(run(json::object(), "print", exporter).ok);
  EXPECT_TRUE(free_during_job);

  // An operation that throws leaves the state unusable: this call and every later one.
  output.run_print_operation = [](gateway::AppState&, const std::optional<std::string>&, const std::string&,
                                  const json&) -> core::Result<json> { throw std::runtime_error("operation ended abnormally"); };
  // This call is the one whose operation throws; the next finds the slot already poisoned and gets
  // the same code.
  EXPECT_EQ(run(json::object(), "print", exporter).error, "STORAGE_ERROR");
  EXPECT_EQ(run(json::object(), "pdf", exporter).error, "STORAGE_ERROR");
  // A new slot with nothing stored is not poisoned, yet the command answers it alike.
  StateSlot empty;
  output.state = &empty;
  EXPECT_EQ(run(json::object(), "print", exporter).error, "STORAGE_ERROR");
  // The one window belongs to the first run; the three refused runs opened none.
  EXPECT_EQ(engine.opened.size(), 1u);
}

}  // namespace
}  // namespace quillance::shell
