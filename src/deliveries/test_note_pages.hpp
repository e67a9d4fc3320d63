#pragma once
// Delivery notes worth printing, for the page tests here and the PDF tests of the shell: a
// confirmed order of a real company (logo, address on two lines, legal identifiers) and client,
// and notes of it in each status.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "deliveries/test_fixture.hpp"

namespace quillance::deliveries::testing {

// A real 12 × 4 PNG.
inline const std::string kNoteLogo =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAwAAAAECAIAAAA1REndAAAAEUlEQVR42mMQz44giBjoqwgAxcko4d223NoAAAAAS"
    "UVORK5CYII=";

inline json note_company(const std::string& logo = kNoteLogo) {
  return {{"name", "Atlas & Fils"},
          {"legal_form", "SARL"},
          {"address", "12, rue d’Alger\nQuartier Hassan"},
          {"city", "Rabat"},
          {"country", "Maroc"},
          {"ice", "001234567000089"},
          {"if_number", "4512"},
          {"rc", "RC-1234"},
          {"cnss", "889900"},
          {"phone", "+212 537 00 00 00"},
          {"logo", logo}};
}

// Makes the year's orders confirmed in turn (BC-2027-0001, -0002, …), as confirmation does.
struct NoteOrders {
  DeliveryFixture& f;
  std::int64_t last = 0;

  // A confirmed order whose lines have these (description, unit) pairs, 1,000 units each unless
  // given, and whose snapshots are those of a real company and client. The snapshots and lines
  // are set while the order is a draft, as drafting would have written them.
  SeededOrder order(const std::vector<std::pair<std::string, std::string>>& lines, const json& company = note_company(),
                    const std::string& client_name = "Société Nour") {
    SeededOrder o = f.draft_order(std::vector<std::int64_t>(lines.size(), 1'000'000), "2027-01-10");
    const json client = {{"id", f.client_id},  {"name", client_name}, {"address", "Zone industrielle, lot 7"},
                         {"city", "Fès"},      {"country", nullptr},  {"ice", ""},
                         {"rc", "R-77"},       {"phone", "+212 535 11 22 33"}};
    f.seed("UPDATE sales_orders SET company_snapshot=?2,client_snapshot=?3 WHERE id=?1",
           {o.id, company.dump(), client.dump()});
    for (std::size_t i = 0; i < o.lines.size(); ++i) {
      f.seed("UPDATE sales_order_lines SET description=?2,unit=?3 WHERE id=?1", {o.lines[i], lines[i].first, lines[i].second});
    }
    confirm(o);
    return o;
  }

  void confirm(SeededOrder& o) {
    if (last++ == 0) {
      f.seed("INSERT INTO sales_document_sequences VALUES('order',2027,1)");
    } else {
      f.seed("UPDATE sales_document_sequences SET last_value=?1 WHERE kind='order' AND year=2027", {last});
    }
    char number[32];
    std::snprintf(number, sizeof number, "BC-2027-%04lld", static_cast<long long>(last));
    o.number = number;
    f.seed("UPDATE sales_orders SET status='confirmed',revision=2,number=?1,number_year=2027,number_seq=?2,"
           "confirmed_by='seller',confirmed_at=CURRENT_TIMESTAMP WHERE id=?3",
           {o.number, last, o.id});
  }

  // A confirmed note with every recipient field but the reference; its id.
  std::string confirmed(const SeededOrder& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                        const std::string& date, const std::string& recipient = "Karim Alaoui") {
    const std::string id = f.create_draft(o, lines, date);
    json args = DeliveryFixture::confirm_args(id, 1, recipient);
    args["received_date"] = "2027-02-03";
    args["recipient_capacity"] = "Chef de chantier";
    args["recipient_reference"] = "";
    args["notes"] = "Livré au dépôt <B>\nPalette n° 4";
    auto r = f.call("deliveries.confirm", args, f.admin);
    EXPECT_TRUE(r) << code_of(r);
    return id;
  }
};

// The three lines of a building-materials order.
inline std::vector<std::pair<std::string, std::string>> note_lines() {
  return {{"Ciment CPJ 45", "sac"}, {"Fer à béton Ø12\nbarres de 12 m", "barre"}, {"Sable fin", "m³"}};
}

}  // namespace quillance::deliveries::testing
