// The stored party snapshots as every page reads them: what a malformed snapshot or member
// becomes, where the order form parts from the other pages, and the logo a page may not print
// without.
#include "output/snapshots.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "output/page.hpp"

namespace quillance::output::snapshots_test {
namespace {

constexpr std::array<std::string_view, 12> kIdentityKeys{"name", "address", "legal_form", "city", "country", "ice",
                                                         "if_number", "rc", "cnss", "phone", "email", "website"};

// The members the reader kept, as {key: text}: absent members are left out, empty texts stay.
json kept(const PartyIdentity& identity) {
  json out = json::object();
  for (const std::string_view key : kIdentityKeys) {
    const std::optional<std::string>* member = identity.find(key);
    EXPECT_NE(member, nullptr) << key;
    if (member != nullptr && member->has_value()) out[std::string(key)] = **member;
  }
  return out;
}

TEST(Snapshots, FallbacksOfTheStoredTextAndItsMembers) {
  struct Case {
    const char* why;
    json stored;
    std::string_view any_json;  // the error code with SnapshotShape::AnyJson, empty when read
    std::string_view object;    // the same with SnapshotShape::Object
    json members;               // what is kept when read
  };
  const Case cases[] = {
      {"a snapshot handed over as an object, not as its stored text", json{{"name", "A"}}, "INVALID_INPUT",
       "INVALID_INPUT", nullptr},
      {"a missing snapshot", nullptr, "INVALID_INPUT", "INVALID_INPUT", nullptr},
      {"a text that is not JSON", "{\"name\":", "INVALID_INPUT", "INVALID_INPUT", nullptr},
      // The one place where the pages part: the order form refuses what the others print empty.
      {"JSON that is not an object", "[\"name\",\"A\"]", "", "INVALID_INPUT", json::object()},
      {"a JSON text", "\"Atlas\"", "", "INVALID_INPUT", json::object()},
      {"an empty object", "{}", "", "", json::object()},
      // Null, numbers and objects are no text; an empty text stays, since the delivery note
      // keeps a line for it.
      {"members of the wrong type", R"({"name":null,"ice":12,"city":{"fr":"Fès"},"rc":"","country":"Maroc"})", "",
       "", json{{"rc", ""}, {"country", "Maroc"}}},
      // Texts are kept as stored: escaping is the page's, once; nothing is trimmed or folded.
      {"Arabic text and markup", R"({"name":"شركة الأطلس & أبناؤه","address":" <b>\n"})", "", "",
       json{{"name", "شركة الأطلس & أبناؤه"}, {"address", " <b>\n"}}},
      {"keys of another party record are not identity", R"({"id":"c1","footer":"F","Name":"X"})", "", "",
       json::object()},
  };
  for (const Case& c : cases) {
    for (const auto shape : {SnapshotShape::AnyJson, SnapshotShape::Object}) {
      const std::string_view code = shape == SnapshotShape::AnyJson ? c.any_json : c.object;
      const auto client = read_client_snapshot(c.stored, shape);
      const auto company = read_company_snapshot(c.stored, shape);
      if (!code.empty()) {
        ASSERT_FALSE(client) << c.why;
        ASSERT_FALSE(company) << c.why;
        EXPECT_EQ(client.error().code, code) << c.why;
        EXPECT_EQ(company.error().code, code) << c.why;
        continue;
      }
      ASSERT_TRUE(client) << c.why;
      ASSERT_TRUE(company) << c.why;
      EXPECT_EQ(kept(client->identity), c.members) << c.why;
      EXPECT_EQ(kept(company->identity), c.members) << c.why;
    }
  }
  EXPECT_EQ(PartyIdentity{}.find("footer"), nullptr);
}

TEST(Snapshots, ArabicAndMarkupAreEscapedOnceOnThePage) {
  auto client = read_client_snapshot(R"({"name":"شركة الأطلس & أبناؤه","rc":"<1>","address":""})",
                                     SnapshotShape::AnyJson);
  ASSERT_TRUE(client);
  EXPECT_EQ(render_party_block(client->identity, true),
            "<strong class='company-name'><bdi>شركة الأطلس &amp; أبناؤه</bdi></strong>"
            "<span class='legal-item'>RC <bdi dir='ltr'>&lt;1&gt;</bdi></span> ");
  constexpr std::array<std::string_view, 3> lines{"name", "address", "city"};
  EXPECT_EQ(render_address_lines(client->identity, lines),
            "<div><bdi>شركة الأطلس &amp; أبناؤه</bdi></div><div><bdi></bdi></div>");
}

TEST(Snapshots, CompanyMembersAndTheLogoAPageMayNotPrintWithout) {
  // A complete 12 × 4 PNG.
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAA"
      "SUVORK5CYII=";
  struct Case {
    const char* why;
    json logo;
    std::string_view code;  // of required_company_logo; empty when it answers
    bool element;           // an <img> is printed
  };
  const Case cases[] = {
      {"a complete image", png, "", true},
      {"no logo chosen", "", "", false},
      {"a logo member that is no text names no logo", 7, "", false},
      {"null", nullptr, "", false},
      {"an image cut short", png.substr(0, png.size() - 20), "INVALID_ASSET", false},
      // The loaders resolve the reference before a page sees it; one left unresolved is no image.
      {"an unresolved reference", "sha256:" + std::string(64, 'a'), "INVALID_ASSET", false},
  };
  for (const Case& c : cases) {
    const json stored = {{"name", "Atlas"}, {"logo", c.logo}, {"footer", 3}, {"rib", ""}};
    auto company = read_company_snapshot(stored.dump(), SnapshotShape::Object);
    ASSERT_TRUE(company) << c.why;
    EXPECT_FALSE(company->footer) << c.why;
    EXPECT_EQ(company->rib, std::optional<std::string>("")) << c.why;
    // The page that prints without an unusable logo and the pages that refuse it see the same element.
    const std::string element = render_company_logo(*company);
    EXPECT_EQ(element.starts_with("<img class='company-logo'"), c.element) << c.why;
    EXPECT_EQ(element, render_company_logo(stored)) << c.why;
    const auto required = required_company_logo(*company);
    if (c.code.empty()) {
      ASSERT_TRUE(required) << c.why;
      EXPECT_EQ(*required, element) << c.why;
    } else {
      ASSERT_FALSE(required) << c.why;
      EXPECT_EQ(required.error().code, c.code) << c.why;
    }
  }
}

}  // namespace
}  // namespace quillance::output::snapshots_test
