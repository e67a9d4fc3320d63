// Orders and delivery notes whose company snapshot names its logo by reference answer exactly as
// when the snapshot embedded it: details, replies of writes and printed pages alike.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/requests.hpp"
#include "database/database.hpp"
#include "deliveries/test_note_pages.hpp"
#include "gateway/gateway.hpp"

namespace quillance::deliveries::testing {
namespace {

struct LogoAnswers : ::testing::Test {
  DeliveryFixture f;
  NoteOrders orders{f};

  std::vector<std::string> answers(const std::string& order_id, const std::string& note_id) {
    std::vector<std::string> out;
    const std::pair<const char*, std::string> reads[] = {{"orders.detail", order_id},
                                                         {"deliveries.detail", note_id}};
    for (const auto& [op, id] : reads) {
      auto r = f.call(op, {{"id", id}}, f.admin);
      EXPECT_TRUE(r) << op << " " << code_of(r);
      out.push_back(r ? r->dump() : "");
    }
    for (const char* op : {"orders.render", "deliveries.render"}) {
      for (const char* language : {"fr", "ar"}) {
        auto r = f.call(op, {{"id", std::string(op)[0] == 'o' ? order_id : note_id}, {"language", language}}, f.admin);
        EXPECT_TRUE(r) << op << " " << code_of(r);
        out.push_back(r ? r->dump() : "");
      }
    }
    return out;
  }

  // Rewrites both stored snapshots, guards set aside, as the other form would have stored them.
  void store_snapshots(const std::string& order_id, const std::string& note_id, const std::string& snapshot) {
    int was = -1;
    sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &was);
    f.seed("UPDATE sales_orders SET company_snapshot=?2 WHERE id=?1", {order_id, snapshot});
    f.seed("UPDATE delivery_notes SET company_snapshot=?2 WHERE id=?1", {note_id, snapshot});
    sqlite3_db_config(f.db().get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 1, &was);
  }
};

TEST_F(LogoAnswers, AReferencedLogoAnswersAsTheEmbeddedOne) {
  const SeededOrder o = orders.order(note_lines());
  const std::string note = orders.confirmed(o, {{0, 10000}}, "2027-02-01");
  const std::string embedded = note_company().dump();
  const std::vector<std::string> before = answers(o.id, note);
  ASSERT_NE(before[2].find(kNoteLogo.substr(22, 40)), std::string::npos) << "the order's page prints the logo";

  const std::string key = core::sha256_hex(kNoteLogo);
  json referenced = note_company();
  referenced["logo"] = "sha256:" + key;
  f.seed("INSERT INTO company_logos(sha256,data_url) VALUES(?1,?2)", {key, kNoteLogo});
  store_snapshots(o.id, note, referenced.dump());
  EXPECT_TRUE(database::verify_database(f.db(), gateway::domain_checks()));
  EXPECT_EQ(answers(o.id, note), before);

  // A write's reply resolves it too, and the note's check still finds the note and its order alike.
  auto cancelled = f.call("deliveries.cancel", DeliveryFixture::reason_args(f.create_draft(o, {{1, 1000}}, "2027-02-05"), 1, "Doublon"),
                          f.admin);
  ASSERT_TRUE(cancelled) << code_of(cancelled);
  EXPECT_EQ((*cancelled)["delivery"]["company_snapshot"], embedded);
  EXPECT_EQ(f.count("SELECT count(*) FROM delivery_notes WHERE company_snapshot=?1", {referenced.dump()}), 2);
}

}  // namespace
}  // namespace quillance::deliveries::testing
