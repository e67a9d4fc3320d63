// The source digest and the request fingerprints: byte-exact hashes of compact JSON whose keys
// are in byte order, so that a stored digest can be recomputed years later and compared.
#include <gtest/gtest.h>

#include "core/requests.hpp"
#include "delivery_invoices/test_fixture.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

// The invoice header, the mapping and the source of a one-line invoice, written out by hand.
constexpr std::string_view kExpectedInput =
    R"__({"header":{"client_id":"11111111-1111-4111-8111-111111111111","client_snapshot":"{\"name\":\"Atlas\"}","company_snapshot":"{\"name\":\"Quillance SARL\"}","conditions":"30 j/fin de mois","created_at":"2027-01-20 09:00:00","created_by":"admin1","currency":"MAD","date":"2027-01-20","due_date":null,"id":"22222222-2222-4222-8222-222222222222","kind":"invoice","notes":"Livré\nmerci","number":"FAC-2027-0001","reason":"","source_devis_id":null,"source_invoice_id":null},"mapping":[{"delivery_line_id":"44444444-4444-4444-8444-444444444444","invoice_line_id":"55555555-5555-4555-8555-555555555555"}],"source":{"client_id":"11111111-1111-4111-8111-111111111111","client_snapshot":"{\"name\":\"Atlas\"}","company_snapshot":"{\"name\":\"Quillance SARL\"}","deliveries":[{"date":"2027-01-15","id":"33333333-3333-4333-8333-333333333333","notes":"","number":"BL-2027-0001","received_date":"2027-01-15","recipient_capacity":"","recipient_name":"Karim","recipient_reference":""}],"lines":[{"delivery_id":"33333333-3333-4333-8333-333333333333","delivery_line_id":"44444444-4444-4444-8444-444444444444","description":"Ciment","discount_bp":1000,"discount_cents":185,"gross_cents":1853,"item_id":null,"net_cents":1668,"order_id":"66666666-6666-4666-8666-666666666666","order_line_id":"77777777-7777-4777-8777-777777777777","price_cents":1235,"quantity_milli":1500,"tax_bp":2000,"tax_cents":334,"total_cents":2002,"unit":"u"}],"order_id":"66666666-6666-4666-8666-666666666666"}})__";

// The constructor sets up the invoice row and the source record that kExpectedInput spells out, so
// a value changed on one side has to change on the other, and with it the literal hash in the
// first test. The header is read back from the database, while the source is filled by hand and
// build_invoice_lines_from_deliveries plays no part.
struct Digest : ::testing::Test {
  Fixture f;
  DeliveryInvoiceSource source;
  // A member rather than a local, so that a test can replace it and call digest() again. The three
  // opening braces are the argument list, one object and its first pair: an array of one object.
  json mapping = json::array({{{"delivery_line_id", "44444444-4444-4444-8444-444444444444"},
                               {"invoice_line_id", "55555555-5555-4555-8555-555555555555"}}});
  const std::string invoice = "22222222-2222-4222-8222-222222222222";

  Digest() {
    const std::string client = "11111111-1111-4111-8111-111111111111";
    f.seed("INSERT INTO clients(id,code,type,name) VALUES(?1,'C-GOLD','company','Atlas')", {client});
    // A creator of a fixed id, so that the hashed header stays the one written out above.
    f.add_user("admin1", "admin");
    // The insert leaves out due_date, source_devis_id, source_invoice_id and reason. The expected
    // text has the first three as null and reason as an empty string, so the hash also depends on
    // what the table gives a column left unset.
    f.seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,notes,"
           "conditions,created_by,created_at) VALUES(?1,'invoice','FAC-2027-0001',?2,'{\"name\":\"Atlas\"}',"
           "'{\"name\":\"Quillance SARL\"}','2027-01-20',?3,'30 j/fin de mois',?4,'2027-01-20 09:00:00')",
           {invoice, client, std::string("Livré\nmerci"), std::string("admin1")});
    source.order_id = "66666666-6666-4666-8666-666666666666";
    source.client_id = client;
    // The snapshots are strings that hold JSON text, not nested objects. In the hashed text they
    // therefore appear quoted, with their inner quotes escaped.
    source.client_snapshot = R"({"name":"Atlas"})";
    source.company_snapshot = R"({"name":"Quillance SARL"})";
    // The amounts agree with each other: 1235 × 1.5 = 1852.5 gives 1853 gross, 10 % of that gives
    // 185, leaving 1668 net; 20 % of the net gives 334 tax and a total of 2002. The digest hashes
    // them as they stand and recomputes none of them. The order of the keys here is free, because
    // the object sorts them when it is written out.
    const json line{{"delivery_id", "33333333-3333-4333-8333-333333333333"},
                    {"delivery_line_id", "44444444-4444-4444-8444-444444444444"},
                    {"order_id", source.order_id},
                    {"order_line_id", "77777777-7777-4777-8777-777777777777"},
                    {"quantity_milli", 1500},
                    {"item_id", nullptr},
                    {"description", "Ciment"},
                    {"unit", "u"},
                    {"price_cents", 1235},
                    {"discount_bp", 1000},
                    {"tax_bp", 2000},
                    {"gross_cents", 1853},
                    {"discount_cents", 185},
                    {"net_cents", 1668},
                    {"tax_cents", 334},
                    {"total_cents", 2002}};
    source.lines = json::array({line});
    // This is the one member of the source that compute_source_digest reads. The order, client,
    // snapshots and lines set above count towards the hash through their copies in this object, so
    // changing source.lines afterwards would leave the digest as it is.
    source.source = json{{"order_id", source.order_id},
                         {"client_id", client},
                         {"client_snapshot", source.client_snapshot},
                         {"company_snapshot", source.company_snapshot},
                         {"deliveries", json::array({{{"id", "33333333-3333-4333-8333-333333333333"},
                                                      {"number", "BL-2027-0001"},
                                                      {"date", "2027-01-15"},
                                                      {"recipient_name", "Karim"},
                                                      {"received_date", "2027-01-15"},
                                                      {"recipient_capacity", ""},
                                                      {"recipient_reference", ""},
                                                      {"notes", ""}}})},
                         {"lines", source.lines}};
  }
  // Hashes the current row, source and mapping anew at each call, so a test sees the effect of
  // whatever it changed before. A failure is recorded with its code and yields an empty string,
  // which lets the test run on without dereferencing an empty result.
  std::string digest() {
    auto d = compute_source_digest(f.db(), source, invoice, mapping);
    EXPECT_TRUE(d) << code_of(d);
    return d ? *d : std::string();
  }
};

TEST_F(Digest, IsTheHashOfTheCompactSortedTextByteForByte) {
  // The é stays two raw UTF-8 bytes, the line feed is \n, the solidus is not escaped.
  EXPECT_EQ(digest(), core::sha256_hex(kExpectedInput));
  // The line above hashes its expected text with the same sha256_hex as the code under test. The
  // literal does not, so a change in the hash function, or in the text and the code together,
  // still shows up here.
  EXPECT_EQ(digest(), "7774a4402ae440e0726c8aa0bbda844169bcc63e33b39f073cbabea63b1f4536");
  EXPECT_EQ(digest(), digest());
}

TEST_F(Digest, CoversTheHeaderAndTheMappingButNotTheValidation) {
  const std::string before = digest();
  f.allow_updates("commercial_documents");
  // Validating touches status, validated_at and updated_at only: the digest stays.
  f.seed("UPDATE commercial_documents SET status='validated',validated_at='2027-01-21 10:00:00',"
         "updated_at='2027-01-21 10:00:00' WHERE id=?1",
         {invoice});
  // The three columns just written are absent from the header query, which is why the hash cannot
  // see them.
  EXPECT_EQ(digest(), before);

  struct Case {
    const char* why;
    const char* sql;
  };
  const Case changes[] = {
      {"the notes", "UPDATE commercial_documents SET notes='Autre' WHERE id=?1"},
      {"the number", "UPDATE commercial_documents SET number='FAC-2027-0002' WHERE id=?1"},
  };
  for (const Case& c : changes) {
    // Taken afresh in each round because the edits add up: the number is changed on a row whose
    // notes already read 'Autre'. A digest taken once before the loop would differ in the second
    // round even if the number were not hashed.
    const std::string previous = digest();
    f.seed(c.sql, {invoice});
    EXPECT_NE(digest(), previous) << c.why;
  }

  // Two lines mapped in invoice-line order instead of delivery-line order hash differently.
  json sorted = json::array({{{"delivery_line_id", "a"}, {"invoice_line_id", "2"}},
                             {{"delivery_line_id", "b"}, {"invoice_line_id", "1"}}});
  // The same two pairs, swapped. The mapping is hashed in the order it is given and nothing sorts
  // it on the way, so whoever recomputes a digest has to list the pairs as they were listed the
  // first time.
  json by_invoice_line = json::array({sorted[1], sorted[0]});
  mapping = sorted;
  const std::string in_order = digest();
  mapping = by_invoice_line;
  EXPECT_NE(digest(), in_order);

  // An invoice that is not there hashes as a null header, never as an error.
  auto missing = compute_source_digest(f.db(), source, core::new_id(), mapping);
  // An assertion that stops the test, since the next line dereferences the result.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size(), 64u);
}

// Needs no database: each fingerprint is compared with the hash of a text written by hand, its
// keys in ascending order whatever the order of the struct's members.
TEST(Fingerprints, FollowTheNormalisedRecords) {
  const Action release{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", 3, "Erreur"};
  Action validate = release;
  validate.reason = "";
  // The raw string is split inside the invoice id. Adjacent literals join with nothing between
  // them, so eight b's and four more make up its last group of twelve.
  EXPECT_EQ(*action_fingerprint(release),
            core::sha256_hex(R"({"expected_revision":3,"invoice_id":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbb)"
                             R"(bbbb","reason":"Erreur","request_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"));
  // The two actions differ in the reason alone, so the reason must be part of the hash.
  EXPECT_NE(*action_fingerprint(validate), *action_fingerprint(release));

  // A due date that is not set is hashed as null under its key, not left out. Set below, it
  // becomes a quoted string in the same place.
  Create create{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", {"1", "2"}, "2027-01-20", std::nullopt, "", "30 jours"};
  EXPECT_EQ(*create_fingerprint(create),
            core::sha256_hex(R"({"conditions":"30 jours","date":"2027-01-20","delivery_ids":["1","2"],)"
                             R"("due_date":null,"notes":"","request_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"));
  create.due_date = "2027-02-20";
  EXPECT_EQ(*create_fingerprint(create),
            core::sha256_hex(R"({"conditions":"30 jours","date":"2027-01-20","delivery_ids":["1","2"],)"
                             R"("due_date":"2027-02-20","notes":"","request_id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"})"));
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
