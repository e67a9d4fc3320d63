// The program killed at random points of its financial writes. A child process opens a copy of
// one prepared data folder and runs one operation through the request entry, with a counting
// SQLite VFS that ends it (_exit) at the k-th write, sync, truncation or deletion of any file:
// inside the database's commit, inside the ledger's append, or between the two. The parent then
// starts the program on what was left, as a user would, and checks that nothing is stuck or half
// written: start-up and the next request pass the recovery gate, the operation's rows are all
// there or all absent, the ledger's chain verifies and ends with the operation completed exactly
// when the database holds it (aborted or never begun otherwise), the invoicing-from-notes state
// replays, and the same request sent again either succeeds or answers as already done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/ids.hpp"
#include "delivery_invoices/test_operations.hpp"
#include "gateway/gateway.hpp"
#include "recovery/binding.hpp"
#include "recovery/ledger.hpp"
#include "recovery/preflight.hpp"
#include "support/counting_vfs.hpp"
#include "support/temp_dir.hpp"
#include "support/whole_gate.hpp"

namespace quillance::testing::kill_scenario_test {
namespace {

namespace fs = std::filesystem;
namespace rec = recovery;
using delivery_invoices::testing::OpsFixture;

// The sanitizer build runs every step several times slower; it kills fewer times.
#ifdef QUILLANCE_FEWER_KILLS
constexpr int kKillDivisor = 5;
#else
constexpr int kKillDivisor = 1;
#endif

// A row count that an operation moves from `absent` to `present` when it is there.
struct Row {
  std::string sql;
  std::vector<core::SqlValue> params;
  std::int64_t absent;
  std::int64_t present;
};

struct Op {
  std::string name;
  json args;
  std::string fact_kind;   // the fact it enters in the ledger; empty for a write the ledger does not see
  std::string fact_sql;    // the id of that fact's record, once the operation is there
  std::vector<core::SqlValue> fact_params;
  std::vector<Row> rows;   // every row count that tells whether the operation is there
  std::string done_code;   // what a repetition answers once it is there; empty: a replay
  int kills = 0;
};

// Everything below a data folder, as it is on disk (hot journals and write-ahead logs included).
void copy_folder(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

// One data folder copied from the template, opened the way the program starts.
struct Started {
  TempDir dir{"quillance-kill"};
  std::string data = dir.file("data");
  std::unique_ptr<gateway::AppState> state;
  std::string token;

  core::Status open(const std::string& admin_id) {
    auto opened = gateway::open_app_state(data);
    if (!opened) return core::pass(opened);
    state = std::move(*opened);
    token = core::new_id();
    const auto now = core::unix_now();
    state->sessions[token] = gateway::Session{admin_id, now, now};
    return {};
  }
  core::Result<json> call(const std::string& operation, const json& args) {
    return gateway::handle_request(*state, token, operation, args);
  }
  std::int64_t count(const Row& row) {
    auto st = state->db.prepare(row.sql);
    if (!st || !st->bind_all(row.params)) return -1;
    auto r = st->step();
    return r && *r ? st->column_int64(0) : -1;
  }
  std::vector<rec::ChainEntry> chain(const std::string& folder) {
    auto ledger = rec::open_ledger(folder);
    EXPECT_TRUE(ledger) << code_of(ledger);
    if (!ledger) return {};
    auto entries = rec::verify_ledger_chain(*ledger);
    EXPECT_TRUE(entries) << code_of(entries);
    return entries ? *entries : std::vector<rec::ChainEntry>();
  }
};

// Whether the operation is there, from every row it writes; -1 when the rows disagree. A row
// whose count is the same either way must simply keep it.
int presence(Started& run, const Op& op, std::string* detail) {
  int found = -2;
  bool kept = true;
  for (const Row& row : op.rows) {
    const std::int64_t n = run.count(row);
    *detail += row.sql + " = " + std::to_string(n) + "\n";
    if (row.absent == row.present) {
      kept = kept && n == row.present;
      continue;
    }
    const int here = n == row.present ? 1 : n == row.absent ? 0 : -1;
    if (found == -2) found = here;
    if (here != found || here == -1) found = -1;
  }
  return kept ? found : -1;
}

// The data folder every kill starts from: commercial documents with a draft invoice, a validated
// invoice with a payment and a credit-note draft; three orders whose notes are free, in a
// reserved invoice and in a released one.
struct Template {
  OpsFixture f;
  std::string data;
  std::size_t ledger_events = 0;
  std::vector<Op> ops;

  Template() {
    f.adopt_seeded_history = false;
    const std::string& client = f.client_id;
    auto invoice_draft = [&] {
      json saved = f.call_ok("documents.save",
                             {{"kind", "invoice"},
                              {"client_id", client},
                              {"date", "2027-01-10"},
                              {"lines", json::array({{{"description", "Conseil"},
                                                      {"quantity_milli", 1000},
                                                      {"unit", "h"},
                                                      {"price_cents", 100000},
                                                      {"discount_bp", 0},
                                                      {"tax_bp", 2000}}})}});
      return saved["document"]["id"].get<std::string>();
    };
    const std::string draft = invoice_draft();
    const std::string validated = invoice_draft();
    f.call_ok("invoices.validate", {{"id", validated}});
    const std::string payment =
        f.call_ok("payments.record", {{"invoice_id", validated},
                                      {"date", "2027-01-12"},
                                      {"amount_cents", 10000},
                                      {"method", "transfer"}})["id"];
    const std::string line =
        f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {validated})[0]["id"];
    const std::string credit =
        f.call_ok("credits.save", {{"invoice_id", validated},
                                   {"reason", "Retour"},
                                   {"date", "2027-01-12"},
                                   {"lines", json::array({{{"source_line_id", line}, {"quantity_milli", 500}}})}})
            ["document"]["id"];

    auto order = f.confirmed_order({{3000, 1235, 1000, 2000, "Ciment CPJ 45"}, {2000, 45000, 0, 1400, "Transport"}});
    const std::string free_a = f.confirmed_note(order, {{0, 1500}});
    const std::string free_b = f.confirmed_note(order, {{0, 1500}, {1, 2000}});
    auto held = f.confirmed_order({{1000, 5000, 0, 2000, "Sable"}});
    const std::string held_note = f.confirmed_note(held, {{0, 1000}});
    const std::string reserved = f.create({held_note});
    auto given_back = f.confirmed_order({{4000, 777, 500, 2000, "Gravier"}});
    const std::string released_note = f.confirmed_note(given_back, {{0, 2500}});
    const std::string released = f.create({released_note});
    f.call_ok("delivery_invoices.release", f.action_args(released, 2, "Erreur de client"));

    data = f.dir.file("data");
    ledger_events = f.state ? count_events() : 0;
    f.state.reset();

    const std::string payment_request = core::new_id();
    const std::string create_request = core::new_id();
    const std::string release_request = core::new_id();
    const std::string reacquire_request = core::new_id();
    const std::string validate_request = core::new_id();
    auto audits = [](const char* action, const std::string& entity) {
      return Row{"SELECT count(*) FROM audit_logs WHERE action='" + std::string(action) + "' AND entity_id=?1",
                 {entity}, 0, 1};
    };
    auto request = [](const std::string& id) {
      return Row{"SELECT count(*) FROM financial_requests WHERE request_id=?1", {id}, 0, 1};
    };
    ops = {
        {"invoices.validate", {{"id", draft}}, "invoice", "SELECT ?1", {draft},
         {{"SELECT count(*) FROM commercial_documents WHERE id=?1 AND status='validated' AND validated_at IS NOT NULL",
           {draft}, 0, 1},
          audits("INVOICE_VALIDATED", draft)},
         "INVALID_TRANSITION", 30},
        {"payments.record",
         {{"request_id", payment_request}, {"invoice_id", validated}, {"date", "2027-01-13"},
          {"amount_cents", 20000}, {"method", "transfer"}},
         "payment", "SELECT id FROM payments WHERE invoice_id=?1 AND amount_cents=20000", {validated},
         {{"SELECT count(*) FROM payments WHERE invoice_id=?1", {validated}, 1, 2},
          {"SELECT count(*) FROM audit_logs WHERE action='PAYMENT_RECORDED'", {}, 1, 2},
          {"SELECT count(*) FROM audit_logs WHERE action='INVOICE_PAYMENT' AND entity_id=?1", {validated}, 1, 2},
          request(payment_request)},
         "", 30},
        {"payments.reverse", {{"payment_id", payment}, {"reason", "Erreur de saisie"}}, "payment_reversal",
         "SELECT id FROM payment_reversals WHERE payment_id=?1", {payment},
         {{"SELECT count(*) FROM payment_reversals WHERE payment_id=?1", {payment}, 0, 1},
          audits("PAYMENT_REVERSED", payment), audits("INVOICE_PAYMENT_REVERSED", validated)},
         "PAYMENT_ALREADY_REVERSED", 30},
        {"credits.validate", {{"id", credit}}, "credit", "SELECT ?1", {credit},
         {{"SELECT count(*) FROM commercial_documents WHERE id=?1 AND status='validated'", {credit}, 0, 1},
          audits("CREDIT_VALIDATED", credit)},
         "INVALID_TRANSITION", 30},
        {"delivery_invoices.create", f.create_args({free_a, free_b}, create_request), "", "", {},
         {{"SELECT count(*) FROM invoice_delivery_batches WHERE order_id=?1 AND state='reserved'", {order.id}, 0, 1},
          {"SELECT count(*) FROM active_delivery_claims WHERE delivery_id IN (?1,?2)", {free_a, free_b}, 0, 2},
          {"SELECT count(*) FROM commercial_documents WHERE kind='invoice'", {}, 4, 5},
          {"SELECT count(*) FROM audit_logs WHERE action='DELIVERY_INVOICE_RESERVED'", {}, 2, 3},
          request(create_request)},
         "", 12},
        {"delivery_invoices.release", f.action_args(reserved, 2, "Erreur de saisie", release_request), "", "", {},
         {{"SELECT count(*) FROM invoice_delivery_batches WHERE invoice_id=?1 AND state='released' AND revision=3",
           {reserved}, 0, 1},
          {"SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1", {reserved}, 1, 0},
          audits("DELIVERY_INVOICE_RELEASED", reserved), request(release_request)},
         "", 12},
        {"delivery_invoices.reacquire", f.action_args(released, 3, "", reacquire_request), "", "", {},
         {{"SELECT count(*) FROM invoice_delivery_batches WHERE invoice_id=?1 AND state='reserved' AND revision=4",
           {released}, 0, 1},
          {"SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1", {released}, 0, 1},
          audits("DELIVERY_INVOICE_REACQUIRED", released), request(reacquire_request)},
         "", 12},
        {"delivery_invoices.validate", f.action_args(reserved, 2, "", validate_request), "invoice", "SELECT ?1",
         {reserved},
         {{"SELECT count(*) FROM commercial_documents WHERE id=?1 AND status='validated'", {reserved}, 0, 1},
          {"SELECT count(*) FROM invoice_delivery_batches WHERE invoice_id=?1 AND state='validated'", {reserved}, 0, 1},
          {"SELECT count(*) FROM delivery_invoice_validations WHERE invoice_id=?1", {reserved}, 0, 1},
          {"SELECT count(*) FROM active_delivery_claims WHERE invoice_id=?1", {reserved}, 1, 1},
          audits("INVOICE_VALIDATED", reserved), audits("DELIVERY_INVOICE_VALIDATED", reserved),
          request(validate_request)},
         "", 36},
    };
  }

  std::size_t count_events() {
    auto ledger = rec::open_ledger(f.state->data_dir);
    if (!ledger) return 0;
    auto chain = rec::verify_ledger_chain(*ledger);
    return chain ? chain->size() : 0;
  }
  const Op& op(const std::string& name) const {
    for (const Op& o : ops) {
      if (o.name == name) return o;
    }
    throw std::logic_error(name);
  }
};

// Where a kill landed, from what the files held before the program was started on them.
enum class Moment { BeforePrepared, PreparedNotCommitted, CommittedNotCompleted, CompletedNotRebound, Settled, Other };
const char* moment_name(Moment m) {
  switch (m) {
    case Moment::BeforePrepared: return "no prepared event";
    case Moment::PreparedNotCommitted: return "prepared, database not committed";
    case Moment::CommittedNotCompleted: return "database committed, completion not written";
    case Moment::CompletedNotRebound: return "completed, binding not rewritten";
    case Moment::Settled: return "settled";
    case Moment::Other: return "other";
  }
  return "?";
}

// Reads a copy of the remains, so that the program meets the originals untouched (a hot journal
// is rolled back by whoever opens the file first).
Moment moment_of(Started& run, std::size_t template_events) {
  const std::string copy = run.dir.file("remains");
  copy_folder(run.data, copy);
  const std::vector<rec::ChainEntry> chain = run.chain(copy);
  if (chain.size() <= template_events) return Moment::BeforePrepared;
  auto db = core::Connection::open(copy + "/quillance.db", SQLITE_OPEN_READWRITE);
  if (!db) return Moment::Other;
  auto binding = rec::read_recovery_binding(*db);
  if (!binding || !*binding) return Moment::Other;
  const rec::ChainEntry& last = chain.back();
  const std::int64_t bound = (*binding)->seq;
  if (last.event.stage == rec::kStageFinancialPrepared) {
    return bound == last.event.seq ? Moment::CommittedNotCompleted : Moment::PreparedNotCommitted;
  }
  if (last.event.stage == rec::kStageFinancialCompleted && bound == last.event.seq - 1) {
    return Moment::CompletedNotRebound;
  }
  return bound == last.event.seq ? Moment::Settled : Moment::Other;
}

// The ledger's events after the template's, as their stages.
std::vector<std::string> new_stages(const std::vector<rec::ChainEntry>& chain, std::size_t template_events) {
  std::vector<std::string> out;
  for (std::size_t i = template_events; i < chain.size(); ++i) out.push_back(chain[i].event.stage);
  return out;
}

// The ledger agrees with the database: nothing new for a write it does not see; otherwise the
// operation prepared then completed when it is there, and when it is not, never prepared or
// prepared then aborted; a closing event always closes the operation just before it.
void expect_ledger_agrees(Started& run, const Op& op, std::size_t template_events, bool there) {
  const std::vector<rec::ChainEntry> chain = run.chain(run.data);
  const std::vector<std::string> stages = new_stages(chain, template_events);
  using V = std::vector<std::string>;
  if (op.fact_kind.empty()) {
    EXPECT_EQ(stages, V{});
    return;
  }
  for (std::size_t i = template_events + 1; i < chain.size(); i += 2) {
    EXPECT_EQ(chain[i].event.operation, chain[i - 1].event.operation) << "event " << chain[i].event.seq;
  }
  if (!there) {
    EXPECT_TRUE(stages == V{} || stages == (V{"financial_prepared", "financial_aborted"}))
        << "stages after the template: " << ::testing::PrintToString(stages);
    return;
  }
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.back(), "financial_completed");
  EXPECT_EQ(stages[stages.size() - 2], "financial_prepared");
  // Only the last operation completed; an earlier attempt of it (a retry) was aborted.
  for (std::size_t i = 0; i + 2 < stages.size(); i += 2) {
    EXPECT_EQ(stages[i], "financial_prepared");
    EXPECT_EQ(stages[i + 1], "financial_aborted");
  }
  const rec::Event& completed = chain.back().event;
  ASSERT_EQ(completed.financial.size(), 1u);
  EXPECT_EQ(completed.financial[0].kind, op.fact_kind);
  auto id = core::query_json(run.state->db, "SELECT (" + op.fact_sql + ") AS id", op.fact_params);
  ASSERT_TRUE(id && id->size() == 1u);
  EXPECT_EQ(completed.financial[0].id, (*id)[0]["id"].get<std::string>());
}

struct Tally {
  std::map<std::string, int> moments;  // by moment of the remains
  std::map<std::string, int> files;    // by the file the cut call was about to change
  int there = 0, absent = 0, ran_through = 0, start_ups_killed = 0, left_beside = 0;
};

// The start-up that follows a kill settles what the kill left (and rehearses it on copies
// first); it is killed in turn at a point drawn over the calls an uncut start-up makes on a copy
// of the same remains.
void kill_start_up(Started& run, const std::string& admin, std::mt19937& random, Tally& tally) {
  const std::string dry = run.dir.file("dry");
  copy_folder(run.data, dry);
  counting_vfs::arm(0);
  long calls = 0;
  {
    auto opened = gateway::open_app_state(dry);
    calls = counting_vfs::disarm();
    ASSERT_TRUE(opened) << "an uncut start-up on the remains: " << code_of(opened);
  }
  fs::remove_all(dry);
  if (calls == 0) return;  // nothing to settle: the start-up only reads
  const long kill_at = std::uniform_int_distribution<long>(1, calls)(random);
  SCOPED_TRACE("and its start-up killed at call " + std::to_string(kill_at) + " of " + std::to_string(calls));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    counting_vfs::arm(kill_at);
    (void)run.open(admin);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3));
  ++tally.start_ups_killed;
  for (const std::string& name : run.dir.entries()) {
    tally.left_beside += name.starts_with(recovery::kPreflightFolderPrefix);
  }
}

// The copies of a rehearsal cut short, beside the data folder or in it: the next start clears
// them, or every crash during a start-up would leave a whole database behind for good.
std::vector<std::string> rehearsal_folders(const Started& run) {
  std::vector<std::string> out;
  for (const std::string& folder : {run.dir.path(), run.data}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(recovery::kPreflightFolderPrefix)) out.push_back(name);
    }
  }
  return out;
}

// One kill of one operation at its k-th counted call, and everything that must hold after it;
// with `start_up_random`, the start-up after it is killed too.
void kill_and_check(const Template& t, const Op& op, long kill_at, const std::vector<counting_vfs::Call>& uncut,
                    Tally& tally, std::mt19937* start_up_random = nullptr) {
  SCOPED_TRACE(op.name + " killed at call " + std::to_string(kill_at));
  Started run;
  copy_folder(t.data, run.data);
  const std::string& admin = t.f.admin_id;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program: started on the folder, then one request that dies at the chosen call.
    if (!run.open(admin)) ::_exit(2);
    counting_vfs::arm(kill_at);
    (void)run.call(op.name, op.args);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << "child exit " << WEXITSTATUS(status);
  if (WEXITSTATUS(status) == 3) ++tally.ran_through;
  if (kill_at >= 1 && static_cast<std::size_t>(kill_at) <= uncut.size()) {
    const std::string& file = uncut[static_cast<std::size_t>(kill_at) - 1].file;
    tally.files[file.rfind("ledger.db", 0) == 0 ? "ledger" : file.rfind("quillance.db", 0) == 0 ? "database" : file]++;
  }
  if (!op.fact_kind.empty()) tally.moments[moment_name(moment_of(run, t.ledger_events))]++;
  if (start_up_random != nullptr) kill_start_up(run, admin, *start_up_random, tally);

  // The next start and the next request pass the gate.
  auto opened = run.open(admin);
  ASSERT_TRUE(opened) << "start-up after the kill: " << code_of(opened);
  auto me = run.call("auth.me", json::object());
  ASSERT_TRUE(me) << "the first request after the kill: " << code_of(me);
  EXPECT_EQ(rehearsal_folders(run), std::vector<std::string>{});

  std::string detail;
  const int there = presence(run, op, &detail);
  ASSERT_NE(there, -1) << "half written:\n" << detail;
  ++(there == 1 ? tally.there : tally.absent);
  expect_ledger_agrees(run, op, t.ledger_events, there == 1);
  EXPECT_EQ(code_of(delivery_invoices::check_delivery_invoice_ledger(run.state->db)), "OK");

  // The same request again: done once, whatever the kill left.
  auto again = run.call(op.name, op.args);
  if (there == 1 && !op.done_code.empty()) {
    EXPECT_EQ(code_of(again), op.done_code);
  } else {
    ASSERT_TRUE(again) << "the repetition: " << code_of(again);
    EXPECT_EQ(again->is_object() && again->value("replayed", false), there == 1) << again->dump();
  }
  detail.clear();
  EXPECT_EQ(presence(run, op, &detail), 1) << detail;
  expect_ledger_agrees(run, op, t.ledger_events, true);
  EXPECT_EQ(code_of(delivery_invoices::check_delivery_invoice_ledger(run.state->db)), "OK");
  EXPECT_EQ(code_of(whole_gate(run.data)), "OK");
}

// Runs the operation once without a kill, on its own copy: how many calls it makes, and which.
std::vector<counting_vfs::Call> uncut_run(const Template& t, const Op& op) {
  Started run;
  copy_folder(t.data, run.data);
  EXPECT_TRUE(run.open(t.f.admin_id));
  if (!run.state) return {};
  counting_vfs::arm(0, true);
  auto done = run.call(op.name, op.args);
  counting_vfs::disarm();
  EXPECT_TRUE(done) << op.name << ": " << code_of(done);
  std::string detail;
  EXPECT_EQ(presence(run, op, &detail), 1) << op.name << "\n" << detail;
  return counting_vfs::trace();
}

// Kills each operation of the list at points drawn from a fixed seed over its measured range.
Tally kill_each(const Template& t, const std::vector<std::string>& names, unsigned seed) {
  Tally tally;
  std::mt19937 random(seed);
  for (const std::string& name : names) {
    const Op& op = t.op(name);
    const std::vector<counting_vfs::Call> uncut = uncut_run(t, op);
    const long calls = static_cast<long>(uncut.size());
    EXPECT_GT(calls, 10) << name;
    if (calls == 0) continue;
    std::uniform_int_distribution<long> pick(1, calls);
    const int kills = std::max(3, op.kills / kKillDivisor);
    std::printf("[ kills    ] %s: %ld counted calls, %d kills\n", name.c_str(), calls, kills);
    // Every third kill is followed by a kill of the start-up that recovers from it.
    for (int i = 0; i < kills; ++i) {
      kill_and_check(t, op, pick(random), uncut, tally, i % 3 == 2 ? &random : nullptr);
    }
  }
  for (const auto& [moment, n] : tally.moments) std::printf("[ kills    ]   %s: %d\n", moment.c_str(), n);
  for (const auto& [file, n] : tally.files) std::printf("[ kills    ]   cut before a call on %s: %d\n", file.c_str(), n);
  std::printf("[ kills    ]   there %d, absent %d, ran through %d, start-ups killed %d leaving %d rehearsal folders\n",
              tally.there, tally.absent, tally.ran_through, tally.start_ups_killed, tally.left_beside);
  return tally;
}

struct KillHarness : ::testing::Test {
  static void SetUpTestSuite() { ASSERT_TRUE(counting_vfs::install()); }
};

TEST_F(KillHarness, PaymentsValidationsAndCreditNotesAreWholeOrAbsentAfterEveryKill) {
  Template t;
  ASSERT_FALSE(HasFailure());
  const Tally tally =
      kill_each(t, {"invoices.validate", "payments.record", "payments.reverse", "credits.validate"}, 20270114);
  // The kills reached into both files and into the window between them (the few kills of the
  // sanitizer build need not).
  if constexpr (kKillDivisor == 1) {
    EXPECT_GT(tally.files.count("ledger"), 0u);
    EXPECT_GT(tally.files.count("database"), 0u);
    EXPECT_GT(tally.moments.count(moment_name(Moment::PreparedNotCommitted)), 0u);
    EXPECT_GT(tally.moments.count(moment_name(Moment::CommittedNotCompleted)), 0u);
    EXPECT_GT(tally.moments.count(moment_name(Moment::CompletedNotRebound)), 0u);
    EXPECT_GT(tally.there, 0);
    EXPECT_GT(tally.absent, 0);
  }
}

TEST_F(KillHarness, DeliveryInvoiceWritesAreWholeOrAbsentAfterEveryKill) {
  Template t;
  ASSERT_FALSE(HasFailure());
  const Tally tally = kill_each(t,
                                {"delivery_invoices.create", "delivery_invoices.release",
                                 "delivery_invoices.reacquire", "delivery_invoices.validate"},
                                20270120);
  if constexpr (kKillDivisor == 1) {
    EXPECT_GT(tally.files.count("ledger"), 0u);
    EXPECT_GT(tally.moments.count(moment_name(Moment::PreparedNotCommitted)), 0u);
    EXPECT_GT(tally.moments.count(moment_name(Moment::CommittedNotCompleted)), 0u);
    EXPECT_GT(tally.there, 0);
    EXPECT_GT(tally.absent, 0);
  }
}

// The name a data folder's rehearsal copies start with: the prefix and its inode number in hex.
std::string rehearsal_prefix(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx-", static_cast<unsigned long long>(st.st_ino));
  return recovery::kPreflightFolderPrefix + std::string(hex);
}

// A start-up killed inside its rehearsal leaves the copies behind; the next start removes them,
// and only them: copies of another data folder beside this one are not its to remove.
TEST_F(KillHarness, CopiesOfARehearsalCutShortAreRemovedByTheNextStartAndNoOthers) {
  Template t;
  ASSERT_FALSE(HasFailure());
  const Op& op = t.op("payments.record");
  const std::vector<counting_vfs::Call> uncut = uncut_run(t, op);
  // The payment's COMMIT begins with its first write-ahead log write: cut there, the ledger holds
  // a prepared event that the next start must settle, so it rehearses first.
  long commit = 0;
  for (std::size_t i = 0; i < uncut.size() && commit == 0; ++i) {
    if (uncut[i].file == "quillance.db-wal") commit = static_cast<long>(i) + 1;
  }
  ASSERT_GT(commit, 0);
  Started run;
  copy_folder(t.data, run.data);
  auto killed_at = [&](long call, bool request) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (request && !run.open(t.f.admin_id)) ::_exit(2);
      counting_vfs::arm(call);
      if (request) {
        (void)run.call(op.name, op.args);
      } else {
        (void)run.open(t.f.admin_id);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  killed_at(commit, true);

  const std::string other = run.dir.file("other");
  fs::create_directory(other);
  const std::string others_copy = rehearsal_prefix(other) + "Ab12Cd";
  fs::create_directory(run.dir.file(others_copy));
  { std::ofstream(run.dir.file(others_copy) + "/quillance.db") << "another folder's copy"; }

  // The first counted call of the start-up is one of the rehearsal's.
  killed_at(1, false);
  std::vector<std::string> left = rehearsal_folders(run);
  ASSERT_EQ(left.size(), 2u);
  const std::string own = left[0] == others_copy ? left[1] : left[0];
  EXPECT_TRUE(own.starts_with(rehearsal_prefix(run.data))) << own;
  EXPECT_TRUE(fs::exists(run.dir.file(own) + "/quillance.db"));

  ASSERT_TRUE(run.open(t.f.admin_id));
  EXPECT_EQ(rehearsal_folders(run), std::vector<std::string>{others_copy});
  std::string detail;
  EXPECT_EQ(presence(run, op, &detail), 0) << detail;
}

}  // namespace
}  // namespace quillance::testing::kill_scenario_test
