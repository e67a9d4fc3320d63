#include "deliveries/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/requests.hpp"

namespace quillance::deliveries {
namespace {

const std::string kRequest = "11111111-1111-4111-8111-111111111111";
const std::string kOrder = "22222222-2222-4222-8222-222222222222";
const std::string kNote = "33333333-3333-4333-8333-333333333333";
const std::string kLineA = "44444444-4444-4444-8444-444444444444";
const std::string kLineB = "55555555-5555-4555-8555-555555555555";

// The record with the patch's keys set (null values included, unlike a merge patch).
json with(json base, const json& patch) {
  for (const auto& item : patch.items()) base[item.key()] = item.value();
  return base;
}

json draft(const json& patch = json::object()) {
  json d = {{"request_id", kRequest},
            {"order_id", kOrder},
            {"date", "2027-01-15"},
            {"lines", json::array({{{"order_line_id", kLineA}, {"quantity_milli", 1000}}})}};
  return with(d, patch);
}

json lines_of(std::size_t n) {
  json lines = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    char id[64];
    std::snprintf(id, sizeof id, "44444444-4444-4444-8444-%012zu", i);
    lines.push_back({{"order_line_id", id}, {"quantity_milli", 1}});
  }
  return lines;
}

// Reading, validate_delivery_draft and check_draft_shape, in the order the write frame runs them.
std::string draft_code(const json& args, bool update) {
  auto d = read_draft(args);
  if (!d) return d.error().code;
  if (auto s = validate_delivery_draft(*d); !s) return s.error().code;
  if (auto s = check_draft_shape(update, *d); !s) return s.error().code;
  return "OK";
}

TEST(DeliveryDraftRecord, FieldRulesInTheirOrder) {
  struct Case {
    json args;
    bool update;
    const char* code;
  };
  const json update_keys = {{"id", kNote}, {"expected_revision", 3}};
  const Case cases[] = {
      {draft(), false, "OK"},
      // The four default-empty texts may be absent, but null is no text.
      {draft({{"recipient_name", nullptr}}), false, "INVALID_INPUT"},
      // An undeclared key, and an argument that is no record at all.
      {draft({{"client_id", kOrder}}), false, "INVALID_INPUT"},
      {json("draft"), false, "INVALID_INPUT"},
      {json(nullptr), false, "INVALID_INPUT"},
      // Dates: no calendar day; received_date null is none.
      {draft({{"date", "2027-02-30"}}), false, "INVALID_DATE"},
      {draft({{"received_date", nullptr}}), false, "OK"},
      {draft({{"received_date", "2027-1-5"}}), false, "INVALID_DATE"},
      // Identifiers and the revision come before the dates, the dates before texts and lines.
      {draft({{"request_id", "nope"}, {"date", "nope"}}), false, "INVALID_INPUT"},
      {draft({{"date", "nope"}, {"recipient_name", std::string(201, 'a')}}), false, "INVALID_DATE"},
      {draft({{"order_id", "2222"}}), false, "INVALID_INPUT"},
      // Quantities: integers 1 .. 10^9, never written with a fraction, never as text.
      {draft({{"lines", {{{"order_line_id", kLineA}, {"quantity_milli", 1000.0}}}}}), false, "INVALID_INPUT"},
      {draft({{"lines", {{{"order_line_id", kLineA}, {"quantity_milli", "1000"}}}}}), false, "INVALID_INPUT"},
      {draft({{"lines", {{{"order_line_id", kLineA}, {"quantity_milli", 0}}}}}), false, "INVALID_INPUT"},
      {draft({{"lines", {{{"order_line_id", kLineA}, {"quantity_milli", 1000000000}}}}}), false, "OK"},
      {draft({{"lines", {{{"order_line_id", kLineA}, {"quantity_milli", 1000000001}}}}}), false, "INVALID_INPUT"},
      // 1 to 500 lines, no order line twice, no line id twice.
      {draft({{"lines", json::array()}}), false, "INVALID_INPUT"},
      {draft({{"lines", lines_of(500)}}), false, "OK"},
      {draft({{"lines", lines_of(501)}}), false, "INVALID_INPUT"},
      {draft({{"lines",
               {{{"order_line_id", kLineA}, {"quantity_milli", 1}},
                {{"order_line_id", kLineA}, {"quantity_milli", 2}}}}}),
       false, "INVALID_INPUT"},
      {with(draft(update_keys), {{"lines",
                                  {{{"id", kLineB}, {"order_line_id", kLineA}, {"quantity_milli", 1}},
                                   {{"id", kLineB}, {"order_line_id", kNote}, {"quantity_milli", 2}}}}}),
       true, "INVALID_INPUT"},
      // Texts: 200 bytes of ASCII pass, 201 do not, nor 101 Arabic letters (202 bytes); a tab
      // inside is refused, a line feed kept.
      {draft({{"recipient_name", std::string(200, 'a')}}), false, "OK"},
      {draft({{"recipient_name", std::string(201, 'a')}}), false, "INVALID_INPUT"},
      {draft({{"recipient_capacity",
               [] {
                 std::string s;
                 for (int i = 0; i < 101; ++i) s += "\xd8\xa8";
                 return s;
               }()}}),
       false, "INVALID_INPUT"},
      {draft({{"notes", "a\tb"}}), false, "INVALID_INPUT"},
      {draft({{"notes", "a\nb"}}), false, "OK"},
      // A revision of 0 or of the largest integer cannot be incremented.
      {with(draft(update_keys), {{"expected_revision", 0}}), true, "INVALID_INPUT"},
      {with(draft(update_keys), {{"expected_revision", 9223372036854775807LL}}), true, "INVALID_INPUT"},
      {with(draft(update_keys), {{"expected_revision", 9223372036854775806LL}}), true, "OK"},
      // The shape of a create and of an update.
      {draft({{"id", kNote}}), false, "INVALID_INPUT"},
      {draft({{"expected_revision", 1}}), false, "INVALID_INPUT"},
      {draft({{"lines", {{{"id", kLineB}, {"order_line_id", kLineA}, {"quantity_milli", 1}}}}}), false,
       "INVALID_INPUT"},
      {draft({{"id", kNote}}), true, "INVALID_INPUT"},
      {draft({{"expected_revision", 1}}), true, "INVALID_INPUT"},
      {draft(update_keys), true, "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(draft_code(c.args, c.update), c.code) << c.args.dump().substr(0, 300);
}

TEST(DeliveryDraftRecord, AnArrayHoldsEveryFieldInOrder) {
  const json line_array = json::array({nullptr, kLineA, 1000});
  const json full = json::array(
      {kRequest, nullptr, nullptr, kOrder, "2027-01-15", "", nullptr, "", "", "", json::array({line_array})});
  EXPECT_EQ(draft_code(full, false), "OK");
  json short_array = full;
  short_array.erase(short_array.size() - 1);
  EXPECT_EQ(draft_code(short_array, false), "INVALID_INPUT");
  json long_array = full;
  long_array.push_back(nullptr);
  EXPECT_EQ(draft_code(long_array, false), "INVALID_INPUT");

  // The array and the object forms are the same record, with the same fingerprint.
  auto from_array = read_draft(full);
  auto from_object = read_draft(draft());
  ASSERT_TRUE(from_array && from_object);
  EXPECT_EQ(fingerprint_delivery_draft(*from_array), fingerprint_delivery_draft(*from_object));
}

TEST(DeliveryDraftRecord, TheFingerprintIsOfTheTrimmedRecordInDeclarationOrder) {
  auto d = read_draft(draft({{"recipient_name", " Karim\t"}, {"notes", "\"quoted\"\n"}}));
  ASSERT_TRUE(d);
  ASSERT_TRUE(validate_delivery_draft(*d));
  EXPECT_EQ(d->recipient_name, "Karim");
  // The compact record itself, so that any change of key order, null writing or escaping shows.
  const std::string expected_text =
      R"({"request_id":")" + kRequest + R"(","id":null,"expected_revision":null,"order_id":")" + kOrder +
      R"(","date":"2027-01-15","recipient_name":"Karim","received_date":null,"recipient_capacity":"",)"
      R"("recipient_reference":"","notes":"\"quoted\"","lines":[{"id":null,"order_line_id":")" +
      kLineA + R"(","quantity_milli":1000}]})";
  EXPECT_EQ(fingerprint_delivery_draft(*d), core::sha256_hex(expected_text));
}

std::string action_code(const json& args, bool confirm) {
  auto a = read_action(args);
  if (!a) return a.error().code;
  if (auto s = check_delivery_action(confirm, *a); !s) return s.error().code;
  return "OK";
}

json action(const json& patch) {
  return with({{"request_id", kRequest}, {"id", kNote}, {"expected_revision", 1}}, patch);
}

TEST(DeliveryActionRecord, ConfirmationTakesTheRecipientOthersAReason) {
  const json recipient = {{"recipient_name", "Karim"}, {"received_date", "2027-01-15"}};
  struct Case {
    json args;
    bool confirm;
    const char* code;
  };
  const Case cases[] = {
      {action(recipient), true, "OK"},
      // A null reason is no reason.
      {with(action(recipient), {{"reason", nullptr}}), true, "OK"},
      {with(action(recipient), {{"reason", "why"}}), true, "INVALID_INPUT"},
      {action({{"recipient_name", "Karim"}}), true, "INVALID_INPUT"},
      {action({{"recipient_name", "   "}, {"received_date", "2027-01-15"}}), true, "INVALID_INPUT"},
      {action({{"recipient_name", ""}, {"received_date", "2027-01-15"}}), true, "INVALID_INPUT"},
      {action({{"recipient_name", "Karim"}, {"received_date", "15/01/2027"}}), true, "INVALID_DATE"},
      // Every action needs all three keys; the revision must be an integer.
      {json{{"request_id", kRequest}, {"id", kNote}}, false, "INVALID_INPUT"},
      {action({{"expected_revision", 1.5}, {"reason", "x"}}), false, "INVALID_INPUT"},
      {action({{"id", "not-a-uuid"}, {"reason", "x"}}), false, "INVALID_INPUT"},
      // Cancel, reverse and close take a reason and nothing of the recipient.
      {action({{"reason", "Returned"}}), false, "OK"},
      {action({}), false, "INVALID_INPUT"},
      {action({{"reason", "   "}}), false, "INVALID_INPUT"},
      {action({{"reason", std::string(2000, 'r')}}), false, "OK"},
      {action({{"reason", std::string(2001, 'r')}}), false, "INVALID_INPUT"},
      {action({{"reason", "x"}, {"notes", "n"}}), false, "INVALID_INPUT"},
      {action({{"reason", "x"}, {"received_date", "2027-01-15"}}), false, "INVALID_INPUT"},
      // The array form holds all nine fields.
      {json::array({kRequest, kNote, 1, nullptr, nullptr, nullptr, nullptr, nullptr, "x"}), false, "OK"},
      {json::array({kRequest, kNote, 1, nullptr, nullptr, nullptr, nullptr, nullptr}), false, "INVALID_INPUT"},
  };
  for (const auto& c : cases) EXPECT_EQ(action_code(c.args, c.confirm), c.code) << c.args.dump().substr(0, 200);
}

TEST(DeliveryActionRecord, ReasonsThatDifferOnlyInOuterSpacesShareAFingerprint) {
  auto a = read_action(action({{"reason", "Returned goods"}}));
  auto b = read_action(action({{"reason", "  Returned goods \n"}}));
  auto c = read_action(action({{"reason", "Returned  goods"}}));
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(check_delivery_action(false, *a) && check_delivery_action(false, *b) && check_delivery_action(false, *c));
  EXPECT_EQ(fingerprint_delivery_action(*a), fingerprint_delivery_action(*b));
  EXPECT_NE(fingerprint_delivery_action(*a), fingerprint_delivery_action(*c));
}

}  // namespace
}  // namespace quillance::deliveries
