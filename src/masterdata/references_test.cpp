/*
 * Runs the client and catalogue lookups against rows seeded straight into a Fixture database, a
 * new one for each test. Each test seeds an active and an archived row, then asks for both and for
 * an id with no row, so that the three cases are told apart by error code or by an empty optional.
 */
#include <gtest/gtest.h>

#include "masterdata/masterdata.hpp"
#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

TEST(References, ClientSnapshotAndActiveClients) {
  Fixture f;
  f.add_client("c1", "C1", "Atlas");
  f.add_client("c2", "C2", "Archived", /*active=*/false);
  // Fixed timestamps replace whatever the insert stored, so the snapshot can be compared below as
  // one exact text.
  f.seed("UPDATE clients SET ice='001234567000089',created_at='2027-01-01 08:00:00',updated_at='2027-01-02 08:00:00' "
         "WHERE id='c1'");
  auto snapshot = active_client_snapshot(f.db(), "c1");
  ASSERT_TRUE(snapshot) << code_of(snapshot);
  // The whole row, compact, keys in order.
  EXPECT_EQ(*snapshot,
            R"({"active":1,"address":"","city":"","cnss":"","code":"C1","contact":"","country":"Maroc",)"
            R"("created_at":"2027-01-01 08:00:00","email":"","ice":"001234567000089","id":"c1","if_number":"",)"
            R"("mobile":"","name":"Atlas","notes":"","phone":"","rc":"","type":"company","updated_at":"2027-01-02 08:00:00"})");
  EXPECT_EQ(code_of(active_client_snapshot(f.db(), "c2")), "INACTIVE_REFERENCE");
  EXPECT_EQ(code_of(active_client_snapshot(f.db(), "nobody")), "INACTIVE_REFERENCE");
  // Read without the activity test, an archived client still has its row; an unknown one none.
  EXPECT_TRUE(client_snapshot(f.db(), "c2"));
  EXPECT_EQ(code_of(client_snapshot(f.db(), "nobody")), "STORAGE_ERROR");
}

TEST(References, CatalogueItems) {
  Fixture f;
  f.add_item("i1", "R-1", "Vis");
  f.add_item("i2", "R-2", "Ecrou", 2000, /*active=*/false);
  EXPECT_EQ(code_of(require_active_item(f.db(), "i1")), "OK");
  EXPECT_EQ(code_of(require_active_item(f.db(), "i2")), "INACTIVE_REFERENCE");
  auto any = find_catalog_item(f.db(), "i2", ItemState::Any);
  ASSERT_TRUE(any && *any);
  EXPECT_EQ((*any)->type, "product");
  EXPECT_EQ((*any)->reference, "R-2");
  auto active = find_catalog_item(f.db(), "i2", ItemState::Active);
  // The outer result is asserted first: the lookup itself succeeded, and the archived item shows
  // as an empty optional inside it.
  ASSERT_TRUE(active);
  EXPECT_FALSE(active->has_value());
  EXPECT_FALSE(find_catalog_item(f.db(), "none", ItemState::Any)->has_value());
}

}  // namespace
}  // namespace quillance::masterdata::testing
