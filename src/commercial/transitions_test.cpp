/*
 * Sends "quotations.transition" through the fixture and compares the answered code, the stored row
 * and the audit log. The first test takes status pairs one by one, each on a quotation of its own.
 * The second keeps a few documents for its whole table and varies the arguments, the kind of
 * document and the permission, so there the order of the cases matters.
 */
#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"

namespace quillance::commercial::testing {
namespace {

TEST(Transitions, AllowedMovesWriteTheirRecordAndEveryOtherPairIsRefused) {
  DocumentsFixture f;
  struct Case {
    std::string from;  // the quotation's status before the request
    std::string to;
    const char* code;
    const char* why;
  };
  const Case cases[] = {
      {"draft", "sent", "OK", "a draft is sent"},
      {"sent", "accepted", "OK", "a sent quotation is accepted"},
      {"sent", "refused", "OK", "or refused"},
      {"sent", "expired", "OK", "or left to expire"},
      {"draft", "accepted", "INVALID_TRANSITION", "nothing skips sent"},
      {"draft", "draft", "INVALID_TRANSITION", "the same status again"},
      {"sent", "sent", "INVALID_TRANSITION", "the same status again"},
      {"sent", "draft", "INVALID_TRANSITION", "nothing leads back to a draft"},
      {"accepted", "refused", "INVALID_TRANSITION", "accepted is final"},
      {"refused", "accepted", "INVALID_TRANSITION", "refused is final"},
      {"expired", "sent", "INVALID_TRANSITION", "expired is final"},
      {"sent", "Accepted", "INVALID_TRANSITION", "the status is compared with its case"},
      {"sent", "validated", "INVALID_TRANSITION", "an invoice's status is no quotation's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh quotation per case, because a successful move would leave the next case starting
    // from another status.
    const std::string id = f.quotation_in(c.from);
    // Counted after the set-up, so that records written while bringing the quotation to its status
    // are left out.
    const auto audits = f.audit_count();
    const json before = f.rows("SELECT * FROM commercial_documents WHERE id=?1", {id})[0];
    // CURRENT_TIMESTAMP counts whole seconds; within the same second, a refused request that still
    // touched updated_at could leave the row equal to before.
    f.clock.advance(std::chrono::seconds(1));
    auto r = f.call("quotations.transition", {{"id", id}, {"status", c.to}}, f.admin);
    ASSERT_EQ(code_of(r), c.code);
    if (r) {
      EXPECT_EQ((*r)["document"]["status"], c.to);
      EXPECT_EQ(r->size(), 4u);  // the DocumentView
      EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action=?1 AND entity_id=?2 AND entity_type=''",
                        {"QUOTATION_" + c.to, id}),
                1);
      EXPECT_EQ(f.audit_count(), audits + 1);
    } else {
      EXPECT_EQ(f.rows("SELECT * FROM commercial_documents WHERE id=?1", {id})[0], before);
      EXPECT_EQ(f.audit_count(), audits);
    }
  }
}

TEST(Transitions, ArgumentsKindsAndEmptyQuotations) {
  DocumentsFixture f;
  const std::string quotation = f.quotation_in("sent");
  const std::string invoice = f.save_id(DocumentsFixture::draft("invoice"));
  // A quotation without lines, as another writer may have left it.
  f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES('empty','quotation','DEV-X','c1','{}','{}','2025-01-01',?1)",
         {f.admin_id()});
  const std::string validator = f.sign_in_with({"quotations.validate"});
  const std::string manager = f.sign_in_with({"quotations.manage", "quotations.view"});
  struct Case {
    std::string token;
    json args;
    const char* code;
    const char* why;
  };
  // The case that accepts the shared quotation has to come first, as it alone needs it still in
  // sent. The later cases on that quotation are refused for their arguments or permission,
  // whatever its stored status is by then.
  const Case cases[] = {
      {validator, {{"id", quotation}, {"status", "  accepted \n"}}, "OK", "the status is trimmed"},
      {validator, {{"id", invoice}, {"status", "sent"}}, "INVALID_TRANSITION", "an invoice never moves here"},
      {validator, {{"id", "nobody"}, {"status", "sent"}}, "STORAGE_ERROR", "an unknown id"},
      {validator, {{"id", "empty"}, {"status", "sent"}}, "EMPTY_DOCUMENT", "a quotation leaves draft only with lines"},
      {validator, {{"status", "sent"}}, "INVALID_INPUT", "no id"},
      {validator, {{"id", quotation}}, "INVALID_INPUT", "no status"},
      {validator, {{"id", quotation}, {"status", ""}}, "INVALID_INPUT", "a blank status"},
      {manager, {{"id", quotation}, {"status", "refused"}}, "FORBIDDEN", "managing is not validating"},
      {"", {}, "UNAUTHORIZED", "the session first"},
  };
  for (const auto& c : cases) {
    auto r = f.call("quotations.transition", c.args, c.token.empty() ? std::nullopt : std::optional(c.token));
    EXPECT_EQ(code_of(r), c.code) << c.why;
  }
  // A refused move returns before its audit record is committed. The count is limited to these two
  // ids because the accepted quotation rightly has a record.
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action LIKE 'QUOTATION_%' AND entity_id IN('empty',?1)", {invoice}), 0);
}

}  // namespace
}  // namespace quillance::commercial::testing
