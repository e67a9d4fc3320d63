// The company logo stored once: a document stores a reference in its company snapshot, and every
// reply and page that hands the snapshot out shows exactly what the embedded logo gave.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "commercial/documents_fixture.hpp"
#include "core/requests.hpp"
#include "database/database.hpp"
#include "gateway/gateway.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::commercial {
namespace {

using testing::code_of;
using testing::DocumentsFixture;

// A complete 12×4 PNG, so the page prints it.
const std::string kLogoA =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAA"
    "SUVORK5CYII=";
const std::string kLogoB = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQ==";

struct LogoFixture : DocumentsFixture {
  void set_company(const std::string& logo) {
    const json company = {{"name", "Atlas & Fils"}, {"city", "Rabat"}, {"footer", "Merci"}, {"logo", logo},
                          {"extra", {{"n", 1.5}, {"logo", "not this one"}}}};
    auto saved = call("company.save", {{"record", company}}, admin);
    ASSERT_TRUE(saved) << code_of(saved);
  }
  std::string stored_snapshot(const std::string& id) {
    return rows("SELECT company_snapshot FROM commercial_documents WHERE id=?1", {id})[0]["company_snapshot"];
  }
  // What every reader hands out of one document: its detail and its two printed pages.
  std::vector<std::string> answers(const std::string& id) {
    std::vector<std::string> out;
    auto detail = call("documents.detail", {{"id", id}}, admin);
    EXPECT_TRUE(detail) << code_of(detail);
    out.push_back(detail ? detail->dump() : "");
    for (const char* language : {"fr", "ar"}) {
      auto page = call("documents.render", {{"id", id}, {"language", language}}, admin);
      EXPECT_TRUE(page) << code_of(page);
      out.push_back(page ? page->dump() : "");
    }
    return out;
  }
};

TEST(CompanyLogo, NewInvoiceStoresAReferenceAndAnswersAsWithTheLogoEmbedded) {
  LogoFixture f;
  f.set_company(kLogoA);
  auto embedded = masterdata::load_company_settings(f.db());
  ASSERT_TRUE(embedded);
  const std::string id = f.save_id(DocumentsFixture::draft("invoice"));
  ASSERT_TRUE(f.call("invoices.validate", {{"id", id}}, f.admin));

  // Stored: the logo's digest in place of its data URL, and the logo once in its table; a
  // member named logo deeper in the record is the company's own and stays.
  const std::string key = core::sha256_hex(kLogoA);
  json stored = json::parse(f.stored_snapshot(id));
  EXPECT_EQ(stored["logo"], "sha256:" + key);
  EXPECT_EQ(stored["extra"]["logo"], "not this one");
  EXPECT_EQ(f.rows("SELECT sha256,data_url FROM company_logos"), json::parse(R"([{"sha256":")" + key +
                                                                            R"(","data_url":")" + kLogoA + R"("}])"));

  // Handed out: the very bytes the snapshot had with the data URL in it.
  auto detail = f.call("documents.detail", {{"id", id}}, f.admin);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["document"]["company_snapshot"], *embedded);
  const std::vector<std::string> with_reference = f.answers(id);
  EXPECT_NE(with_reference[1].find(kLogoA.substr(22, 40)), std::string::npos) << "the page prints the logo";

  // The same invoice as it was stored before the logo table: every answer is the same.
  // (A validated document is immutable, so its guards are set aside for this rewrite.)
  auto st = f.db().prepare("UPDATE commercial_documents SET company_snapshot=?1 WHERE id=?2");
  ASSERT_TRUE(st);
  int was = -1;
  sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &was);
  ASSERT_TRUE(st->bind_all({*embedded, id}));
  ASSERT_TRUE(st->run());
  sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &was);
  ASSERT_EQ(f.stored_snapshot(id), *embedded);
  EXPECT_EQ(f.answers(id), with_reference);
}

TEST(CompanyLogo, CreditNoteSharesItsInvoicesReferenceAndTheFileStillVerifies) {
  LogoFixture f;
  f.set_company(kLogoA);
  const std::string invoice = f.save_id(DocumentsFixture::draft("invoice"));
  ASSERT_TRUE(f.call("invoices.validate", {{"id", invoice}}, f.admin));
  const std::string line =
      f.rows("SELECT id FROM commercial_document_lines WHERE document_id=?1", {invoice})[0]["id"].get<std::string>();
  auto credit = f.call("credits.save",
                       {{"invoice_id", invoice},
                        {"reason", "Retour"},
                        {"date", "2025-03-20"},
                        {"lines", json::array({{{"source_line_id", line}, {"quantity_milli", 1000}}})}},
                       f.admin);
  ASSERT_TRUE(credit) << code_of(credit);
  const std::string id = (*credit)["document"]["id"];
  ASSERT_TRUE(f.call("credits.validate", {{"id", id}}, f.admin));
  // The credit note's check compares stored texts: both name the same row.
  EXPECT_EQ(f.stored_snapshot(id), f.stored_snapshot(invoice));
  EXPECT_EQ(f.count("SELECT count(*) FROM company_logos"), 1);
  EXPECT_EQ((*credit)["document"]["company_snapshot"], *masterdata::load_company_settings(f.db()));
  EXPECT_TRUE(database::verify_database(f.db(), gateway::domain_checks()));
}

TEST(CompanyLogo, EachLogoIsStoredOnceAndEachDocumentResolvesItsOwn) {
  LogoFixture f;
  f.set_company(kLogoA);
  const std::string first = f.save_id(DocumentsFixture::draft("quotation"));
  const std::string again = f.save_id(DocumentsFixture::draft("quotation"));
  const std::string first_snapshot = *masterdata::load_company_settings(f.db());
  f.set_company(kLogoB);
  const std::string second = f.save_id(DocumentsFixture::draft("invoice"));
  const std::string second_snapshot = *masterdata::load_company_settings(f.db());
  f.set_company("");
  const std::string none = f.save_id(DocumentsFixture::draft("invoice"));

  EXPECT_EQ(f.rows("SELECT data_url FROM company_logos ORDER BY rowid"),
            json::parse(R"([{"data_url":")" + kLogoA + R"("},{"data_url":")" + kLogoB + R"("}])"));
  EXPECT_EQ(f.stored_snapshot(first), f.stored_snapshot(again));
  EXPECT_EQ(json::parse(f.stored_snapshot(none))["logo"], "");
  const struct {
    std::string id;
    std::string expected;
  } cases[] = {{first, first_snapshot}, {again, first_snapshot}, {second, second_snapshot}};
  for (const auto& c : cases) {
    auto detail = f.call("documents.detail", {{"id", c.id}}, f.admin);
    ASSERT_TRUE(detail) << code_of(detail);
    EXPECT_EQ((*detail)["document"]["company_snapshot"], c.expected);
  }
  EXPECT_TRUE(database::verify_database(f.db(), gateway::domain_checks()));
}

TEST(CompanyLogo, ASnapshotWhoseTransactionRolledBackStillStoresItsLogoNextTime) {
  LogoFixture f;
  f.set_company(kLogoA);
  std::string taken;
  {
    auto tx = core::Transaction::begin(f.db());
    ASSERT_TRUE(tx);
    auto snapshot = masterdata::take_company_snapshot(f.db());
    ASSERT_TRUE(snapshot) << code_of(snapshot);
    taken = *snapshot;
  }  // rolled back: the logo row went with it
  EXPECT_EQ(f.count("SELECT count(*) FROM company_logos"), 0);
  const std::string id = f.save_id(DocumentsFixture::draft("quotation"));
  EXPECT_EQ(f.stored_snapshot(id), taken);
  EXPECT_EQ(f.count("SELECT count(*) FROM company_logos"), 1);
  EXPECT_TRUE(database::verify_database(f.db(), gateway::domain_checks()));
}

TEST(CompanyLogo, StoredLogosCannotBeChangedOrRemoved) {
  LogoFixture f;
  f.set_company(kLogoA);
  f.save_id(DocumentsFixture::draft("quotation"));
  for (const char* sql : {"UPDATE company_logos SET data_url='data:image/png;base64,AAAA'", "DELETE FROM company_logos"}) {
    SCOPED_TRACE(sql);
    auto r = f.db().exec(sql);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("IMMUTABLE_RECORD"), std::string::npos);
  }
  EXPECT_EQ(f.count("SELECT count(*) FROM company_logos"), 1);
}

}  // namespace
}  // namespace quillance::commercial
