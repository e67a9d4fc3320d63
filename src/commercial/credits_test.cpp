// Credit notes through the gateway: the proration of partial credits, drafts that went stale,
// the balance limit, and the start-up check that refuses credit notes edited outside the
// application.
#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"
#include "commercial/handlers.hpp"
#include "core/args.hpp"

namespace quillance::commercial {
namespace {

using testing::DocumentsFixture;
using testing::code_of;
using testing::line_json;

// The helpers read invoice and line at the time of each call, so a test can point them at another
// invoice by assigning both members, as the comparison with the straightforward check does further
// down.
struct CreditFixture : DocumentsFixture {
  std::string invoice;
  std::string line;

  // A validated invoice of one line: 3 units at 3.34 less 0.20 %, a net of 1,000 cents, no tax,
  // so that each unit's share of the net rounds.
  explicit CreditFixture(std::int64_t quantity = 3000, std::int64_t price = 334, std::int64_t discount = 20) {
    // With the defaults, 3 units at 334 make 1002 cents, and 0.20 % of that is 2.004, rounded to
    // 2, which leaves the net of 1000.
    invoice = save_id(draft("invoice", "2025-03-14", json::array({line_json("Conseil", quantity, price, discount, 0)})));
    auto v = call("invoices.validate", {{"id", invoice}}, admin);
    EXPECT_TRUE(v) << code_of(v);
    line = rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {invoice})[0]["id"].get<std::string>();
  }
  // Gives the arguments for a new note; tests add credit_id to replace a draft or request_id to
  // repeat a save. The date lies after the fixture's invoice date, as save_credit refuses an
  // earlier one.
  json credit_args(std::int64_t quantity) {
    return {{"invoice_id", invoice},
            {"reason", "Retour"},
            {"date", "2025-03-20"},
            {"lines", json::array({{{"source_line_id", line}, {"quantity_milli", quantity}}})}};
  }
  std::string save_credit_draft(std::int64_t quantity) {
    auto r = call("credits.save", credit_args(quantity), admin);
    EXPECT_TRUE(r) << code_of(r);
    // On failure the expectation above has already been recorded, and the empty id keeps the test
    // from reading a result that is not there.
    return r ? (*r)["document"]["id"].get<std::string>() : std::string();
  }
  core::Result<json> validate_credit_op(const std::string& id) { return call("credits.validate", {{"id", id}}, admin); }
  // Reads the first row only, which is enough because credit_args asks for a single line.
  std::int64_t net_of(const std::string& credit) {
    return rows("SELECT net_cents FROM commercial_document_lines WHERE document_id=?1", {credit})[0]["net_cents"];
  }
};

// The cumulative amounts at 1000, 2000 and 3000 are 333, 667 and 1000 cents, so the three credits
// must be worth 333, 334 and 333, in the order in which they are validated and not in which they
// were saved.
TEST(CreditNotes, ThreeUnitCreditsAddUpToTheLineAndAStaleDraftIsRefused) {
  CreditFixture f;
  ASSERT_EQ(f.rows("SELECT net_cents FROM commercial_document_lines WHERE id=?1", {f.line})[0]["net_cents"], 1000);
  // Draft A is priced while nothing is credited; B is validated first and takes that share.
  const std::string a = f.save_credit_draft(1000);
  EXPECT_EQ(f.net_of(a), 333);
  // B is priced like A, at 333, because a draft does not count as credited.
  const std::string b = f.save_credit_draft(1000);
  ASSERT_TRUE(f.validate_credit_op(b));
  EXPECT_EQ(f.net_of(b), 333);
  // With B validated the credited quantity is 1000, so A's share is now 667 - 333 = 334 and no
  // longer the 333 it stores.
  EXPECT_EQ(code_of(f.validate_credit_op(a)), "CREDIT_CHANGED");
  EXPECT_EQ(f.rows("SELECT status FROM commercial_documents WHERE id=?1", {a})[0]["status"], "draft");

  // Saved again, A takes the middle share and validates; the last unit gets the rest.
  json again = f.credit_args(1000);
  // Naming the draft makes the save replace its lines under the same id instead of creating a
  // fourth note.
  again["credit_id"] = a;
  ASSERT_TRUE(f.call("credits.save", again, f.admin));
  EXPECT_EQ(f.net_of(a), 334);
  ASSERT_TRUE(f.validate_credit_op(a));
  const std::string c = f.save_credit_draft(1000);
  EXPECT_EQ(f.net_of(c), 333);
  ASSERT_TRUE(f.validate_credit_op(c));
  // Once validated, the note is no longer found as a draft, so a second validation is refused.
  EXPECT_EQ(code_of(f.validate_credit_op(c)), "INVALID_TRANSITION");

  // Fully credited: the list calls it so, and nothing remains to credit.
  auto rows = f.call("receivables", json::object(), f.admin);
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)[0]["display_status"], "credited");
  EXPECT_EQ((*rows)[0]["balance_cents"], 0);
  // No lines are named, so the request is built from what remains, which is nothing.
  EXPECT_EQ(code_of(f.call("credits.preview", {{"invoice_id", f.invoice}}, f.admin)), "CREDIT_LIMIT");
  // The refused validation left no entry for A. The entry that its later validation writes for the
  // invoice carries the invoice's id and is not counted here.
  const auto audits = f.count("SELECT count(*) FROM audit_logs WHERE entity_id=?1", {a});
  EXPECT_EQ(audits, 3);  // created, updated, validated
}

// Goes from the shape of a request to the balance, then to repeated requests and permissions. The
// steps share one invoice, so the amounts further down depend on the payments recorded before
// them.
TEST(CreditNotes, BalanceLimitsAndRequestShapes) {
  // At this price one thousandth of a unit is worth 100 cents, which makes the balance steps below
  // easy to follow.
  CreditFixture f(1000, 100000, 0);  // one unit, 100,000 cents
  // The code is compared with what code_of gives, where "OK" stands for success.
  struct Case {
    json lines;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {json::array({{{"source_line_id", f.line}, {"quantity_milli", 0}}}), "CREDIT_LIMIT", "nothing to credit"},
      {json::array({{{"source_line_id", f.line}, {"quantity_milli", 1001}}}), "CREDIT_LIMIT", "beyond the line"},
      {json::array({{{"source_line_id", f.line}, {"quantity_milli", 1.5}}}), "INVALID_INPUT", "a fraction"},
      {json::array({{{"source_line_id", f.line}, {"quantity_milli", "1"}}}), "INVALID_INPUT", "a text"},
      {json::array({json::array({f.line, 500}), json::array({f.line, 500})}), "CREDIT_LIMIT", "the same line twice"},
      {json::array({json::array({"elsewhere", 1})}), "INVALID_SOURCE", "not a line of this invoice"},
      {json::array(), "CREDIT_LIMIT", "no request"},
      {json::array({json::array({f.line, 1000})}), "OK", "the array form"},
  };
  // A preview writes nothing, so each case finds the full quantity still free, whatever came
  // before it.
  for (const auto& c : cases) {
    // The quantity 0 is a placeholder; the lines are replaced on the next line.
    json args = f.credit_args(0);
    args["lines"] = c.lines;
    EXPECT_EQ(code_of(f.call("credits.preview", args, f.admin)), c.code) << c.why;
  }
  // One cent above the balance is refused at the save; the balance itself is accepted.
  ASSERT_TRUE(f.call("payments.record",
                     {{"invoice_id", f.invoice}, {"date", "2025-03-20"}, {"amount_cents", 1}, {"method", "cash"}},
                     f.admin));
  // The payment leaves 99,999 cents, and the whole line is worth 100,000.
  EXPECT_EQ(code_of(f.call("credits.save", f.credit_args(1000), f.admin)), "INVALID_CREDIT");
  // A draft that fitted when saved, then a payment: validation finds the balance too low.
  auto fits = f.call("credits.save", f.credit_args(999), f.admin);
  ASSERT_TRUE(fits) << code_of(fits);
  ASSERT_TRUE(f.call("payments.record",
                     {{"invoice_id", f.invoice}, {"date", "2025-03-20"}, {"amount_cents", 1000}, {"method", "cash"}},
                     f.admin));
  // The second payment lowers the balance to 98,999, below the draft's 99,900. The draft's own
  // amounts have not changed, so this is not CREDIT_CHANGED; validate_credit compares no balance
  // itself and the refusal comes from what it calls.
  EXPECT_EQ(code_of(f.validate_credit_op((*fits)["document"]["id"].get<std::string>())), "INVALID_CREDIT");

  // Idempotent saves, under either name.
  json keyed = f.credit_args(10);
  // A save that carries a request_id can be sent again: the same id with the same content must
  // give back the first note, even when sent under the other operation name.
  keyed["request_id"] = "credit-1";
  auto first = f.call("credits.save", keyed, f.admin);
  ASSERT_TRUE(first) << code_of(first);
  auto second = f.call("credits.create", keyed, f.admin);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["document"]["id"], (*first)["document"]["id"]);
  // The id is the same but the content is not, so it must be refused and not answered with the
  // first note.
  keyed["lines"][0]["quantity_milli"] = 11;
  EXPECT_EQ(code_of(f.call("credits.save", keyed, f.admin)), "REQUEST_CONFLICT");
  // A request_id has to be text; a number is refused as input.
  keyed["request_id"] = 3;
  EXPECT_EQ(code_of(f.call("credits.save", keyed, f.admin)), "INVALID_INPUT");
  // The second permission is the router's.
  EXPECT_EQ(code_of(f.call("credits.save", f.credit_args(1), f.sign_in_with({"credits.manage"}))), "FORBIDDEN");
}

// Follows the remaining quantity through a draft and its validation, first as the prepare
// operation shows it and then as the default of a preview.
TEST(CreditNotes, PrepareShowsWhatRemains) {
  CreditFixture f;
  const std::string a = f.save_credit_draft(1000);
  auto prepared = f.call("credits.prepare", {{"invoice_id", f.invoice}}, f.admin);
  ASSERT_TRUE(prepared) << code_of(prepared);
  EXPECT_EQ((*prepared)["invoice"]["id"], f.invoice);
  EXPECT_EQ((*prepared)["invoice"]["payment_status"], "unpaid");
  // A draft reserves nothing.
  EXPECT_EQ((*prepared)["lines"][0]["remaining_quantity_milli"], 3000);
  // Only now does the quantity count: the remainder falls from 3000 to 2000.
  ASSERT_TRUE(f.validate_credit_op(a));
  EXPECT_EQ((*f.call("credits.prepare", {{"invoice_id", f.invoice}}, f.admin))["lines"][0]["remaining_quantity_milli"],
            2000);
  // Without lines the preview credits every remaining quantity.
  auto preview = f.call("credits.preview", {{"invoice_id", f.invoice}}, f.admin);
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["lines"][0]["quantity_milli"], 2000);
  // The rest of the line is what the first credit left: 1000 - 333 = 667.
  EXPECT_EQ((*preview)["totals"]["net_cents"], 667);
  // An invoice that is still a draft cannot be credited, and a blank id is refused before a
  // lookup.
  const std::string draft = f.save_id(CreditFixture::draft("invoice"));
  EXPECT_EQ(code_of(f.call("credits.prepare", {{"invoice_id", draft}}, f.admin)), "INVALID_TRANSITION");
  EXPECT_EQ(code_of(f.call("credits.prepare", {{"invoice_id", "  "}}, f.admin)), "INVALID_INPUT");
}

// Calls compute_credit_line directly with a line that has just the members it reads, so no
// database is involved.
TEST(CreditNotes, ProrationOfOneCent) {
  // A line of 2 units and net 1 cent: the half rounds up on the first credit.
  const json line = {{"id", "l1"}, {"quantity_milli", 2000}, {"net_cents", 1}, {"discount_cents", 0}, {"tax_cents", 0}};
  // (1 × 1000 + 1000) / 2000 = 1, so the first half takes the whole cent.
  EXPECT_EQ(compute_credit_line(line, 0, 1000).value()["net_cents"], 1);
  // The cumulative amount at 2000 is still 1, and 1 - 1 leaves nothing for the second half.
  EXPECT_EQ(compute_credit_line(line, 1000, 1000).value()["net_cents"], 0);
  // Adding 1 to the largest 64-bit value would overflow; the bounds test must catch that and not
  // compare a wrapped sum.
  EXPECT_EQ(code_of(compute_credit_line(line, std::numeric_limits<std::int64_t>::max(), 1)), "CREDIT_LIMIT");
}

// The check in its straightforward form: every row read as query_json gives it, one query for
// the invoice line of each credit line and one for the credited sums of each credited line, over
// every invoice line of every validated invoice. The check must answer as this does.
namespace straightforward {

// Gives no value for a member that is missing, not an integer or refused by the conversion; each
// caller decides which error that means.
std::optional<std::int64_t> integer(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  auto v = core::json_to_i64(*it);
  if (!v) return std::nullopt;
  return *v;
}

std::string text_or_empty(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kAmounts[] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};
// A credit line must carry these unchanged from its invoice line, while quantity and amounts may
// be smaller.
constexpr const char* kCopied[] = {"price_cents", "tax_bp", "discount_bp", "description", "unit", "item_id"};

// Works in three passes: sources on documents that are not credits, then each credit line against
// its invoice line, then the credited sums of each invoice line. It returns at the first problem,
// so the order of passes, rows and tests decides which code is given when there are several.
core::Status check(core::Connection& db) {
  const auto invalid = [] { return core::fail("INVALID_BACKUP"); };
  auto stray = core::query_json(db,
                                "SELECT 1 FROM commercial_document_lines l JOIN commercial_documents d ON "
                                "d.id=l.document_id WHERE d.kind<>'credit' AND l.source_line_id IS NOT NULL",
                                {});
  if (!stray || !stray->empty()) return invalid();
  // Drafts are included, so their copied fields and limits are checked too. The fixed order
  // settles which bad line is met first.
  auto credit_lines = core::query_json(db,
                                       "SELECT l.*,d.status,d.source_invoice_id FROM commercial_document_lines l "
                                       "JOIN commercial_documents d ON d.id=l.document_id WHERE d.kind='credit' "
                                       "ORDER BY d.rowid,l.position",
                                       {});
  if (!credit_lines) return core::pass(credit_lines);
  for (const json& line : *credit_lines) {
    // The line must belong to the invoice that the note names; a line that exists under another
    // invoice gives no row and is refused.
    auto source = core::query_json(db, "SELECT * FROM commercial_document_lines WHERE id=?1 AND document_id=?2",
                                   {text_or_empty(line, "source_line_id"), text_or_empty(line, "source_invoice_id")});
    if (!source) return core::pass(source);
    if (source->empty()) return invalid();
    const json& src = (*source)[0];
    for (const char* key : kCopied) {
      // A missing member is treated as null, so that two missing values agree and one missing
      // value does not match a present one.
      const json a = line.contains(key) ? line[key] : json(nullptr);
      const json b = src.contains(key) ? src[key] : json(nullptr);
      if (a != b) return invalid();
    }
    auto q = integer(line, "quantity_milli");
    auto q_src = integer(src, "quantity_milli");
    if (!q || !q_src) return core::fail("INVALID_INPUT");
    if (*q > *q_src) return invalid();
    for (const char* key : kAmounts) {
      // An unreadable credited amount counts as the largest value and an unreadable source amount
      // as 0, so that both lean towards refusal.
      if (integer(line, key).value_or(std::numeric_limits<std::int64_t>::max()) > integer(src, key).value_or(0))
        return invalid();
    }
  }
  auto creditable = core::query_json(db, "SELECT * FROM creditable_lines", {});
  if (!creditable) return core::pass(creditable);
  for (const json& line : *creditable) {
    auto credited_q = integer(line, "credited_quantity_milli");
    auto q = integer(line, "quantity_milli");
    if (!credited_q || !q) return core::fail("INVALID_INPUT");
    // This also catches a negative quantity on a line never credited: 0 is greater than -1000.
    if (*credited_q > *q) return invalid();
    auto credited_total = integer(line, "credited_total_cents");
    auto total = integer(line, "total_cents");
    // An unreadable or negative total is bad input, INVALID_INPUT, and is tested before the
    // comparison that would call it INVALID_BACKUP.
    if (!credited_total || !total || *total < 0) return core::fail("INVALID_INPUT");
    if (*credited_total > *total) return invalid();
    // Without this, compute_credit_line would be asked for a quantity of 0 and answer CREDIT_LIMIT
    // on a sound line.
    if (*credited_q == 0) continue;
    // Only validated notes are summed, so a draft edited to another status changes the sums.
    // SQLite's sum() fails on integer overflow, which arrives here as a failed query.
    auto sums = core::query_json(
        db,
        "SELECT COALESCE(sum(l.gross_cents),0) gross_cents,COALESCE(sum(l.discount_cents),0) "
        "discount_cents,COALESCE(sum(l.net_cents),0) net_cents,COALESCE(sum(l.tax_cents),0) "
        "tax_cents,COALESCE(sum(l.total_cents),0) total_cents FROM commercial_document_lines l JOIN "
        "commercial_documents d ON d.id=l.document_id WHERE d.status='validated' AND l.source_line_id=?1",
        {text_or_empty(line, "id")});
    if (!sums) return core::pass(sums);
    // Starting from 0 gives the cumulative amount for the whole credited quantity, and the single
    // credits must add up to it however they were cut: 333 + 334 = 667, the amount at 2000. One
    // call thus checks any number of notes on a line.
    auto expected = compute_credit_line(line, 0, *credited_q);
    if (!expected) return core::pass(expected);
    if (sums->empty()) return invalid();
    for (const char* key : kAmounts) {
      if ((*sums)[0][key] != (*expected)[key]) return invalid();
    }
  }
  return {};
}

}  // namespace straightforward

// Credit notes edited with a database tool are refused when the application next opens the
// folder. Each case drops the line guards, applies one edit, and puts the guards back unchanged.
TEST(CreditNotes, EditedCreditNotesAreRefusedAtStart) {
  struct Case {
    const char* edit;
    const char* why;
  };
  // The first edit moves net, gross and total together, so the line still adds up in itself and
  // only the proration gives it away: the sum is 668 where 667 is due. The third raises the
  // credited quantity to 2500, within the line's 3000, but 833 cents are due for that and 667 are
  // stored.
  const Case cases[] = {
      {"UPDATE commercial_document_lines SET net_cents=net_cents+1,gross_cents=gross_cents+1,"
       "total_cents=total_cents+1 WHERE document_id IN (SELECT id FROM commercial_documents WHERE kind='credit') AND "
       "position=0 AND net_cents=333",
       "a credited amount no longer follows the proration"},
      {"UPDATE commercial_document_lines SET description='Autre' WHERE document_id IN (SELECT id FROM "
       "commercial_documents WHERE kind='credit')",
       "a credit line that no longer copies its invoice line"},
      {"UPDATE commercial_document_lines SET quantity_milli=quantity_milli+500 WHERE document_id IN (SELECT id FROM "
       "commercial_documents WHERE kind='credit') AND net_cents=333",
       "a prorated quantity changed"},
  };
  for (const auto& c : cases) {
    CreditFixture f;
    // Two credits of 1000 are worth 333 and 334, so a condition on net_cents=333 picks exactly one
    // of them.
    ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(1000)));
    ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(1000)));
    const std::string data = f.dir.file("data");
    // The application's state is released before the test opens the same database file on its own
    // connection.
    f.state.reset();
    {
      auto db = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
      ASSERT_TRUE(db);
      // The SQL text is read along with the name because the triggers are created again from it
      // after the edit.
      auto triggers = core::query_json(*db, "SELECT name,sql FROM sqlite_master WHERE type='trigger' AND "
                                            "tbl_name IN ('commercial_document_lines','commercial_documents')", {});
      ASSERT_TRUE(triggers);
      for (const json& t : *triggers) ASSERT_TRUE(db->exec("DROP TRIGGER " + t["name"].get<std::string>()));
      // The check must pass with the triggers gone and nothing edited, so that the refusal below
      // can only come from the edit.
      EXPECT_TRUE(verify_credit_notes(*db)) << c.why;
      ASSERT_TRUE(db->exec(c.edit)) << c.why;
      EXPECT_EQ(code_of(verify_credit_notes(*db)), "INVALID_BACKUP") << c.why;
      // The count is that of the last UPDATE, as SELECT statements do not change it. It proves
      // that the edit matched a row and the case tests something.
      EXPECT_GE(sqlite3_changes(db->get()), 1) << c.why;
      // With the guards back, the start that follows meets the usual schema, and what differs is
      // the content of the rows.
      for (const json& t : *triggers) ASSERT_TRUE(db->exec(t["sql"].get<std::string>()));
    }
    // The same refusal must come from a normal start on the folder, not only from calling the
    // check directly.
    EXPECT_EQ(code_of(gateway::open_app_state(data)), "INVALID_BACKUP") << c.why;
  }
}


// The check sums only the invoice lines some credit line names; every other line must still be
// read when an edit put it where the check refuses or cannot read it.
TEST(CreditNotes, UncreditedLinesEditedOutOfBoundsAreStillRead) {
  struct Case {
    const char* edit;
    const char* code;
    const char* why;
  };
  // The codes follow from the order of tests: an unreadable or negative total is bad input, while
  // a quantity of -1000 is readable but below the 0 credited. The position takes part in no rule,
  // yet a REAL there must still make the reading fail. 9007199254740992 is 2 to the power of 53.
  const Case cases[] = {
      {"UPDATE commercial_document_lines SET total_cents=-1 WHERE id=?1", "INVALID_INPUT", "a negative total"},
      {"UPDATE commercial_document_lines SET quantity_milli=-1000 WHERE id=?1", "INVALID_BACKUP",
       "a negative quantity is below what was credited"},
      {"UPDATE commercial_document_lines SET quantity_milli='x' WHERE id=?1", "INVALID_INPUT", "a text quantity"},
      {"UPDATE commercial_document_lines SET position=1.5 WHERE id=?1", "STORAGE_ERROR", "a REAL cannot be read"},
      {"UPDATE commercial_document_lines SET total_cents=9007199254740992 WHERE id=?1", "INVALID_INPUT",
       "a total beyond what a JSON number holds exactly"},
  };
  for (const auto& c : cases) {
    CreditFixture f;
    // The credit is on the fixture's invoice, while the edits go to a second invoice that no
    // credit line names.
    ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(1000)));
    const std::string other = f.save_id(DocumentsFixture::draft("invoice", "2025-03-14"));
    ASSERT_TRUE(f.call("invoices.validate", {{"id", other}}, f.admin));
    const std::string line =
        f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {other})[0]["id"].get<std::string>();
    const std::string data = f.dir.file("data");
    f.state.reset();
    auto db = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto triggers = core::query_json(*db, "SELECT name FROM sqlite_master WHERE type='trigger' AND "
                                          "tbl_name='commercial_document_lines'", {});
    ASSERT_TRUE(triggers);
    for (const json& t : *triggers) ASSERT_TRUE(db->exec("DROP TRIGGER " + t["name"].get<std::string>()));
    // The values under test would break CHECK constraints, which this SQLite setting stops
    // enforcing on the connection.
    ASSERT_TRUE(db->exec("PRAGMA ignore_check_constraints=ON"));
    // Passing before the edit shows that the uncredited line causes the answer below.
    EXPECT_TRUE(verify_credit_notes(*db)) << c.why;
    auto st = db->prepare(c.edit);
    ASSERT_TRUE(st) << c.why;
    ASSERT_TRUE(st->bind(1, std::string_view(line)));
    ASSERT_TRUE(st->run()) << c.why;
    EXPECT_EQ(code_of(verify_credit_notes(*db)), c.code) << c.why;
  }
}

// The check reads the credit notes and their invoices in a few passes; on any edit it must give
// the answer of the straightforward form, including which fault wins when there are several, and
// so must its parts.
// Each case drops the guards, edits the file of three invoices (one credited twice, one credited
// once by a validated and once by a draft note, one never credited) and compares the two.
TEST(CreditNotes, CheckAnswersAsTheStraightforwardForm) {
  // An edit may hold several statements separated by "; ". No expected code is given, since it is
  // computed by the straightforward check on the same edited file.
  struct Case {
    const char* edit;
    const char* why;
  };
  // ?1 the first invoice's line, ?2 the second invoice's, ?3 the uncredited one's.
  const Case cases[] = {
      {"UPDATE commercial_documents SET notes=notes WHERE 0", "an untouched file passes"},
      {"UPDATE commercial_document_lines SET net_cents=net_cents+1,gross_cents=gross_cents+1,total_cents=total_cents+1 "
       "WHERE source_line_id=?1 AND net_cents=333",
       "one credited amount off the proration"},
      {"UPDATE commercial_document_lines SET description='Autre' WHERE source_line_id=?2", "a copy that differs"},
      {"UPDATE commercial_document_lines SET price_cents=price_cents||'' WHERE source_line_id=?1",
       "a copied price stored as text"},
      {"UPDATE commercial_document_lines SET quantity_milli=99000 WHERE source_line_id=?2",
       "a credit beyond its invoice line"},
      {"UPDATE commercial_document_lines SET tax_cents=1.5 WHERE source_line_id=?1", "a REAL in a credit line"},
      {"UPDATE commercial_document_lines SET discount_bp=0.5 WHERE id=?1", "a REAL in a credited invoice line"},
      {"UPDATE commercial_document_lines SET position=0.5 WHERE id=?3", "a REAL in an uncredited invoice line"},
      {"UPDATE commercial_document_lines SET source_line_id=?3 WHERE source_line_id=?2",
       "a credit line naming a line of another invoice"},
      {"UPDATE commercial_document_lines SET source_line_id=CAST(source_line_id AS BLOB) WHERE source_line_id=?1",
       "a source stored as a blob"},
      {"UPDATE commercial_document_lines SET source_line_id=CAST(X'C3' AS TEXT) WHERE source_line_id=?2",
       "a source that is ill-formed text"},
      {"UPDATE commercial_documents SET source_invoice_id=NULL WHERE kind='credit'", "credit notes without invoice"},
      {"UPDATE commercial_document_lines SET source_line_id=?1 WHERE id=?3", "an invoice line naming a source"},
      {"UPDATE commercial_documents SET status='draft' WHERE kind='credit' AND id IN (SELECT document_id FROM "
       "commercial_document_lines WHERE source_line_id=?1 AND net_cents=333)",
       "a validated credit back to draft: the sums no longer add up"},
      {"UPDATE commercial_documents SET status='validated' WHERE kind='credit' AND status='draft'",
       "a draft credit now counted"},
      {"UPDATE commercial_document_lines SET total_cents=-1 WHERE id=?3", "a negative total"},
      {"UPDATE commercial_document_lines SET quantity_milli='x' WHERE id=?3", "a text quantity"},
      {"UPDATE commercial_document_lines SET total_cents=9007199254740992 WHERE id=?3", "a total beyond 2^53"},
      {"UPDATE commercial_document_lines SET tax_cents=X'00' WHERE source_line_id=?1", "a credited amount stored as a blob"},
      {"UPDATE commercial_document_lines SET gross_cents='x' WHERE source_line_id=?1 AND net_cents=333",
       "a text credited amount makes a sum that is not an integer"},
      {"UPDATE commercial_document_lines SET gross_cents=9223372036854775807 WHERE id=?1; UPDATE "
       "commercial_document_lines SET gross_cents=4611686018427387904 WHERE source_line_id=?1",
       "credited amounts whose sum overflows"},
      {"UPDATE commercial_document_lines SET description='Autre' WHERE source_line_id=?2; UPDATE "
       "commercial_document_lines SET total_cents=-1 WHERE id=?3; UPDATE commercial_document_lines SET "
       "tax_cents=1.5 WHERE id=?1",
       "several faults: the first one met wins"},
      {"UPDATE commercial_document_lines SET quantity_milli='y' WHERE id=?3; UPDATE commercial_document_lines SET "
       "net_cents=net_cents+1,gross_cents=gross_cents+1 WHERE source_line_id=?1",
       "an odd uncredited line and a wrong sum: the order of invoices decides"},
      {"UPDATE commercial_documents SET date='2020-01-01' WHERE id=(SELECT document_id FROM commercial_document_lines "
       "WHERE id=?3); UPDATE commercial_document_lines SET quantity_milli='y' WHERE id=?3; UPDATE "
       "commercial_document_lines SET net_cents=net_cents+1,gross_cents=gross_cents+1 WHERE source_line_id=?1",
       "the same two faults with the odd invoice dated first"},
  };
  for (const auto& c : cases) {
    CreditFixture f;
    ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(1000)));
    ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(1000)));
    // The position in this list is the parameter number less one: the fixture's line is ?1, the
    // two added below are ?2 and ?3.
    std::vector<std::string> lines{f.line};
    for (int k = 0; k < 2; ++k) {
      // The invoices are dated the 15th and 16th, after the fixture's 14th, so redating the last
      // one to 2020 in the final case puts it first.
      const std::string other = f.save_id(DocumentsFixture::draft("invoice", "2025-03-1" + std::to_string(5 + k)));
      ASSERT_TRUE(f.call("invoices.validate", {{"id", other}}, f.admin));
      lines.push_back(
          f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {other})[0]["id"].get<std::string>());
    }
    {
      const std::string keep = f.invoice;
      // The helpers work on the fixture's members, so these are pointed at the second invoice for
      // two saves and then put back.
      f.invoice = f.rows("SELECT document_id FROM commercial_document_lines WHERE id=?1", {lines[1]})[0]["document_id"];
      f.line = lines[1];
      ASSERT_TRUE(f.validate_credit_op(f.save_credit_draft(500)));
      // This note stays a draft on purpose: it gives the edits a credit that is checked line by
      // line but not counted in the sums.
      f.save_credit_draft(250);
      f.invoice = keep;
      f.line = lines[0];
    }
    const std::string data = f.dir.file("data");
    f.state.reset();
    auto db = core::Connection::open(data + "/quillance.db", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    auto triggers = core::query_json(*db, "SELECT name FROM sqlite_master WHERE type='trigger' AND tbl_name IN "
                                          "('commercial_document_lines','commercial_documents')", {});
    ASSERT_TRUE(triggers);
    for (const json& t : *triggers) ASSERT_TRUE(db->exec("DROP TRIGGER " + t["name"].get<std::string>()));
    ASSERT_TRUE(db->exec("PRAGMA ignore_check_constraints=ON"));
    // Some edits leave a source that names no existing line, which enforced foreign keys could
    // refuse.
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys=OFF"));
    // Guards against a set-up that already fails, where both forms could agree for the wrong
    // reason.
    EXPECT_TRUE(verify_credit_notes(*db)) << c.why;
    std::string_view rest = c.edit;
    // The statements are prepared one at a time, as SQLite compiles only the first of a text. The
    // split is a plain search, so a "; " inside a quoted value would cut the statement in two.
    while (!rest.empty()) {
      const auto end = rest.find("; ");
      auto st = db->prepare(rest.substr(0, end));
      ASSERT_TRUE(st) << c.why;
      // SQLite returns the highest parameter number, not how many are used: a statement with only
      // ?3 gives 3, and the first two are bound without effect. An edit must not go beyond ?3, the
      // size of the list.
      for (int k = 1; k <= sqlite3_bind_parameter_count(st->get()); ++k) {
        ASSERT_TRUE(st->bind(k, std::string_view(lines[static_cast<std::size_t>(k - 1)])));
      }
      ASSERT_TRUE(st->run()) << c.why;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    // Both forms only read, so they see the same edited rows and the order of the two calls does
    // not matter.
    const auto expected = straightforward::check(*db);
    const auto actual = verify_credit_notes(*db);
    EXPECT_EQ(code_of(actual), code_of(expected)) << c.why;
    EXPECT_EQ(static_cast<bool>(actual), static_cast<bool>(expected)) << c.why;
    // The parts the verification runs side by side, read as it reads them: the first failure.
    std::string parted = "OK";
    // The parts are tried in order and the loop stops at the first failure, so that the code kept
    // is the one the whole check must give.
    for (std::size_t part = 0; part < kCreditCheckParts && parted == "OK"; ++part) {
      if (auto s = verify_credit_notes_part(*db, part); !s) parted = code_of(s);
    }
    // Splitting the check must not change which problem wins, so a failure in a later part may not
    // stand for an earlier one.
    EXPECT_EQ(parted, expected ? std::string("OK") : code_of(expected)) << c.why;
  }
}

}  // namespace
}  // namespace quillance::commercial
