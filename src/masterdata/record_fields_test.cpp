#include <gtest/gtest.h>

#include <string>

#include "masterdata/records.hpp"

namespace quillance::masterdata {
namespace {

std::string code_of(const core::Status& s) { return s ? "OK" : s.error().code; }
template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? "OK" : r.error().code;
}

// The statements are written out by hand; each must name the descriptor's fields in its order,
// or a value would land in the wrong column.
TEST(RecordFields, StatementsNameTheFieldsInDescriptorOrder) {
  for (const auto& d : entity_descriptors()) {
    SCOPED_TRACE(std::string(d.word));
    std::string columns = "id";
    std::string placeholders = "?1";
    std::string assignments;
    int n = 1;
    for (auto f : d.fields) {
      columns += "," + std::string(f);
      placeholders += ",?" + std::to_string(++n);
      assignments += (assignments.empty() ? "" : ",") + std::string(f) + "=?" + std::to_string(n);
    }
    if (d.entity == Entity::Users) {
      columns += ",password_hash";
      placeholders += ",?" + std::to_string(++n);
    }
    EXPECT_EQ(d.insert_sql, "INSERT INTO " + std::string(d.word) + "(" + columns + ") VALUES(" + placeholders + ")");
    EXPECT_EQ(d.update_sql, "UPDATE " + std::string(d.word) + " SET " + assignments + " WHERE id=?1");
  }
}

TEST(RecordFields, EntityWordsAndPermissions) {
  struct Case {
    std::string word;
    std::string view;
    std::string manage;
  };
  const Case cases[] = {
      {"clients", "clients.view", "clients.manage"},
      {"catalog_items", "catalog.view", "catalog.manage"},
      // Users and roles are only ever seen by those who manage them.
      {"users", "users.manage", "users.manage"},
      {"roles", "roles.manage", "roles.manage"},
      // Exact words only: another case or a neighbouring table is no entity.
      {"Clients", "INVALID_INPUT", "INVALID_INPUT"},
      {"payments", "INVALID_INPUT", "INVALID_INPUT"},
      {"", "INVALID_INPUT", "INVALID_INPUT"},
  };
  for (const auto& c : cases) {
    auto view = entity_permissions(c.word, false);
    auto manage = entity_permissions(c.word, true);
    EXPECT_EQ(view ? std::string(*view) : view.error().code, c.view) << c.word;
    EXPECT_EQ(manage ? std::string(*manage) : manage.error().code, c.manage) << c.word;
  }
}

TEST(RecordFields, RolePermissionRules) {
  struct Case {
    json list;
    std::string code;
  };
  const Case cases[] = {
      {json::array(), "OK"},
      {json::parse(R"(["clients.view","invoices.manage","invoices.view"])"), "OK"},
      // Drafting documents needs clients.view, checked before any element.
      {json::parse(R"(["invoices.manage","invoices.view"])"), "PERMISSION_DEPENDENCY"},
      {json::parse(R"(["nothing.here","invoices.manage"])"), "PERMISSION_DEPENDENCY"},
      // Orders' rights need orders.view.
      {json::parse(R"(["orders.manage"])"), "PERMISSION_DEPENDENCY"},
      {json::parse(R"(["orders.view","orders.manage"])"), "OK"},
      // The first element that breaks a rule decides: an unknown name before a missing view.
      {json::parse(R"(["nothing.here","orders.manage"])"), "INVALID_PERMISSION"},
      {json::parse(R"(["orders.manage","nothing.here"])"), "PERMISSION_DEPENDENCY"},
      // Credit notes need the invoices they come from, and their own view right.
      {json::parse(R"(["credits.view","credits.manage"])"), "PERMISSION_DEPENDENCY"},
      {json::parse(R"(["credits.view","credits.manage","invoices.view"])"), "OK"},
      {json::parse(R"(["credits.manage","invoices.view"])"), "PERMISSION_DEPENDENCY"},
      // Areas without a view right need nothing; duplicates are allowed.
      {json::parse(R"(["documents.export","users.manage","audit.view","audit.view"])"), "OK"},
      {json::parse(R"(["deliveries.invoice"])"), "PERMISSION_DEPENDENCY"},
      // Not a list of texts.
      {json::parse(R"(["clients.view",1])"), "INVALID_INPUT"},
      {json::parse(R"("clients.view")"), "INVALID_INPUT"},
      {json(nullptr), "INVALID_INPUT"},
      // Letter case matters.
      {json::parse(R"(["Clients.view"])"), "INVALID_PERMISSION"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(check_role_permissions(c.list)), c.code) << c.list.dump();
}

TEST(RecordFields, ClientFormats) {
  struct Case {
    std::string text;
    bool ice;
    bool email;
  };
  const Case cases[] = {
      {"", true, true},
      {"001234567000089", true, false},
      // 14 digits, a letter among 15, a blank inside, Arabic-Indic digits (not ASCII).
      {"00123456700008", false, false},
      {"00123456700008A", false, false},
      {"0012345 7000089", false, false},
      {"\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7", false, false},
      {"a@b", false, true},
      {"no-at-sign.example.ma", false, false},
      {"a b@c.ma", false, false},
      // Only the blank U+0020 is refused; no other syntax is tested.
      {"@", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_ice(c.text), c.ice) << c.text;
    EXPECT_EQ(is_valid_email(c.text), c.email) << c.text;
  }
}

TEST(RecordFields, ActiveFlag) {
  struct Case {
    json record;
    std::string result;  // the flag, or the code
  };
  const Case cases[] = {
      {json::object(), "1"},
      {{{"active", 0}}, "0"},
      {{{"active", 1}}, "1"},
      // Anything present that is not the integer 0 or 1 is refused rather than read as 1.
      {{{"active", false}}, "INVALID_INPUT"},
      {{{"active", true}}, "INVALID_INPUT"},
      {{{"active", "1"}}, "INVALID_INPUT"},
      {{{"active", nullptr}}, "INVALID_INPUT"},
      {{{"active", 1.0}}, "INVALID_INPUT"},
      {{{"active", 2}}, "INVALID_INPUT"},
      {{{"active", -1}}, "INVALID_INPUT"},
      {{{"active", 18446744073709551615ull}}, "INVALID_INPUT"},
  };
  for (const auto& c : cases) {
    auto v = read_active_flag(c.record);
    EXPECT_EQ(v ? std::to_string(*v) : v.error().code, c.result) << c.record.dump();
  }
}

TEST(RecordFields, FieldRulesOfCatalogueItems) {
  const json base = {{"reference", " R-1 "}, {"type", "product"}, {"name", "Vis"}, {"unit", "u"},
                     {"price_cents", 1000000000000},  {"tax_bp", 2000}, {"discount_bp", 0}};
  auto d = parse_record_entity("catalog_items");
  ASSERT_TRUE(d);
  auto values = read_record_fields(**d, base);
  ASSERT_TRUE(values) << values.error().code;
  // Texts trimmed, absent optional texts empty, amounts as integers, active 1.
  json read = json::array();
  for (const auto& v : *values) {
    if (const auto* t = std::get_if<std::string>(&v)) read.push_back(*t);
    else if (const auto* i = std::get_if<std::int64_t>(&v)) read.push_back(*i);
    else read.push_back(nullptr);
  }
  EXPECT_EQ(read, json::parse(R"(["R-1","product","Vis","","u",1000000000000,2000,0,"",1])"));

  struct Case {
    const char* key;
    json value;
  };
  const Case refused[] = {
      {"price_cents", 1000000000001}, {"price_cents", -1},      {"price_cents", "100"}, {"price_cents", nullptr},
      {"tax_bp", 2000.0},             {"tax_bp", 10001},        {"discount_bp", -1},    {"unit", "   "},
      {"description", 12},            {"notes", std::string(2001, 'x')},               {"reference", nullptr},
  };
  for (const auto& c : refused) {
    json record = base;
    record[c.key] = c.value;
    EXPECT_EQ(code_of(read_record_fields(**d, record)), "INVALID_INPUT") << c.key << "=" << c.value.dump();
  }
  json missing = base;
  missing.erase("tax_bp");
  EXPECT_EQ(code_of(read_record_fields(**d, missing)), "INVALID_INPUT");
}

}  // namespace
}  // namespace quillance::masterdata
