// A backup about to replace the live database must hold the same records of invoicing from
// delivery notes, or delivery notes would change hands behind the user's back.
#include <gtest/gtest.h>

#include "database/database.hpp"
#include "delivery_invoices/test_fixture.hpp"

namespace quillance::delivery_invoices::testing {
namespace {

struct Restore : ::testing::Test {
  Fixture f;
  Order order;
  std::string note;
  int copies = 0;

  Restore() {
    order = f.confirmed_order({{5000, 1235, 1000, 2000}});
    note = f.confirmed_note(order, {{0, 1000}});
  }
  // A copy of the live database as it is now, opened as a restore would open it.
  core::Connection copy() {
    const std::string path = f.dir.file("copy-" + std::to_string(++copies) + ".db");
    f.seed("VACUUM INTO ?1", {path});
    auto opened = core::Connection::open(path, database::kOpenFlags);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }
  std::string compare(core::Connection& restored) { return code_of(snapshot_delivery_invoice_tables(f.db(), restored)); }
};

TEST_F(Restore, ALiveDatabaseWithoutBatchesAcceptsAnyBackup) {
  core::Connection empty_copy = copy();
  f.assemble({note});
  core::Connection with_batch = copy();
  // Compared the other way round: the live side is the one without batches.
  EXPECT_EQ(code_of(snapshot_delivery_invoice_tables(empty_copy, with_batch)), "OK");
  EXPECT_EQ(compare(empty_copy), "RESTORE_DELIVERY_RESERVATION_CONFLICT");
}

TEST_F(Restore, ABackupFromBeforeTheLatestChangeIsRefused) {
  const Assembled a = f.assemble({note});
  core::Connection reserved = copy();
  EXPECT_EQ(compare(reserved), "OK");
  f.release(a);
  EXPECT_EQ(compare(reserved), "RESTORE_DELIVERY_RESERVATION_CONFLICT");
  core::Connection released = copy();
  EXPECT_EQ(compare(released), "OK");
}

TEST_F(Restore, OtherTablesMayDiffer) {
  f.assemble({note});
  core::Connection same = copy();
  // Another client, another note and an ordinary invoice on the backup's side only.
  ASSERT_TRUE(same.exec("INSERT INTO clients(id,code,type,name) VALUES('c-other','C999','individual','Autre');"));
  f.confirmed_note(order, {{0, 500}});
  EXPECT_EQ(compare(same), "OK");
  // The rounding records are compared too.
  ASSERT_TRUE(same.exec("DROP TRIGGER rounding_allocation_update;"
                        "UPDATE delivery_rounding_allocations SET previous='{}';"));
  EXPECT_EQ(compare(same), "RESTORE_DELIVERY_RESERVATION_CONFLICT");
}

TEST_F(Restore, BeforeDeliveryInvoicingNothingIsCompared) {
  core::Connection before = copy();
  f.assemble({note});
  ASSERT_EQ(compare(before), "RESTORE_DELIVERY_RESERVATION_CONFLICT");
  f.seed("UPDATE product_identity SET schema_version=7");
  EXPECT_EQ(compare(before), "OK");
}

}  // namespace
}  // namespace quillance::delivery_invoices::testing
