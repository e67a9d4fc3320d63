#pragma once
// Shared by the module's tests: the domain fixture with the calls and seeds master data needs.
#include <string>

#include "support/domain_fixture.hpp"
#include "support/seed_client.hpp"

namespace quillance::masterdata::testing {

using quillance::testing::code_of;

struct Fixture : quillance::testing::DomainFixture {
  core::Result<json> save(const std::string& token, const std::string& entity, const json& record) {
    return call("records.save", {{"entity", entity}, {"record", record}}, token);
  }
  // The id of a saved record; fails the test when the save is refused.
  std::string saved(const std::string& token, const std::string& entity, const json& record) {
    auto r = save(token, entity, record);
    EXPECT_TRUE(r) << entity << " " << record.dump() << ": " << code_of(r);
    return r ? (*r)["id"].get<std::string>() : std::string();
  }
  // A client row written directly, with only the columns a test cares about.
  void add_client(const std::string& id, const std::string& code, const std::string& name, bool active = true) {
    ::quillance::testing::seed_client(db(), {.id = id, .code = code, .name = name, .active = active});
  }
  void add_item(const std::string& id, const std::string& reference, const std::string& name,
                std::int64_t tax_bp = 2000, bool active = true) {
    seed("INSERT INTO catalog_items(id,reference,type,name,price_cents,tax_bp,active) VALUES(?1,?2,'product',?3,1000,?4,?5)",
         {id, reference, name, tax_bp, std::int64_t{active ? 1 : 0}});
  }
  // A draft quotation of the client, by the user, with one line of the item (or a free line).
  void add_quotation(const std::string& id, const std::string& client_id, const std::string& user_id,
                     const std::string& item_id = "", std::int64_t tax_bp = 2000) {
    seed("INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,created_by) "
         "VALUES(?1,'quotation',?1,?2,'{}','{}','2027-01-10',?3)",
         {id, client_id, user_id});
    const std::int64_t tax = (1000 * tax_bp + 5000) / 10000;
    seed("INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
         "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
         "VALUES(?1,?2,0,?3,'Line',1000,'u',1000,0,?4,1000,0,1000,?5,?6)",
         {id + "-l", id, item_id.empty() ? core::SqlValue(core::SqlNull{}) : core::SqlValue(item_id), tax_bp, tax,
          1000 + tax});
  }
};

}  // namespace quillance::masterdata::testing
