/*
 * Drives the archive, delete, list and index operations by name through a Fixture, with a token
 * whose rights each test picks, and compares codes, ids and counts with values worked out by hand.
 * Every test seeds its own Fixture before calling. Refused calls are checked for their code, and
 * in the archiving test also for leaving the rows and the audit log as they were. That test
 * depends on its order, since later counts build on earlier calls.
 */
#include <gtest/gtest.h>

#include "masterdata/test_support.hpp"

namespace quillance::masterdata::testing {
namespace {

json ids_of(const json& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(r["id"]);
  return out;
}

TEST(RecordLists, ArchiveAndDelete) {
  Fixture f;
  // No users.manage here, so archiving a user below stops at the permission check with FORBIDDEN.
  const auto token = f.sign_in_with({"clients.view", "clients.manage", "catalog.view", "catalog.manage"});
  // The quotation and the sales order both name this user, so it is added before them.
  f.add_user("writer", "admin");
  f.add_client("used", "C1", "Used by a quotation");
  f.add_client("ordered", "C2", "Used by a sales order");
  f.add_client("free", "C3", "Never used");
  f.add_item("item-used", "R1", "On a quotation line");
  f.add_item("item-free", "R2", "Never used");
  f.add_quotation("q1", "used", "writer", "item-used");
  // The in-use query looks at commercial_documents only, so this order gets past it and the DELETE
  // itself fails.
  f.seed("INSERT INTO sales_orders(id,client_id,date,revision,client_snapshot,company_snapshot,created_by) "
         "VALUES('o1','ordered','2027-01-10',1,'{}','{}','writer')");
  auto run = [&](const char* op, const char* entity, const char* id) {
    return code_of(f.call(op, {{"entity", entity}, {"id", id}}, token));
  };

  // Archiving twice succeeds twice, with one audit record each time.
  EXPECT_EQ(run("records.archive", "clients", "used"), "OK");
  // SQLite counts a matched row as changed even when active is already 0, so the second call is
  // not NOT_FOUND.
  EXPECT_EQ(run("records.archive", "clients", "used"), "OK");
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='RECORD_ARCHIVED' AND entity_id='used' AND entity_type=''"), 2);
  EXPECT_EQ(f.count("SELECT active FROM clients WHERE id='used'"), 0);

  // Taken after the two archivings, so the later comparison covers the refused calls alone.
  const auto audits = f.audit_count();
  struct Case {
    const char* op;
    const char* entity;
    const char* id;
    const char* code;
  };
  const Case refused[] = {
      // A document keeps its client and items for good.
      {"records.delete", "clients", "used", "REFERENCE_IN_USE"},
      {"records.delete", "catalog_items", "item-used", "REFERENCE_IN_USE"},
      // A sales order holds its client through its foreign key.
      {"records.delete", "clients", "ordered", "INVALID_REFERENCE"},
      {"records.delete", "clients", "nobody", "NOT_FOUND"},
      {"records.archive", "catalog_items", "nothing", "NOT_FOUND"},
      {"records.archive", "clients", "  ", "INVALID_INPUT"},
      // Users and roles are deactivated by saving them.
      {"records.archive", "users", "writer", "FORBIDDEN"},
  };
  for (const auto& c : refused) EXPECT_EQ(run(c.op, c.entity, c.id), c.code) << c.op << " " << c.id;
  // The audit record is written only after a statement has changed a row, so no refusal may add
  // one.
  EXPECT_EQ(f.audit_count(), audits);
  // Has to run before the deletions below, while all three clients are still expected.
  EXPECT_EQ(f.count("SELECT count(*) FROM clients"), 3);

  EXPECT_EQ(run("records.delete", "clients", "free"), "OK");
  EXPECT_EQ(run("records.delete", "catalog_items", "item-free"), "OK");
  EXPECT_EQ(f.count("SELECT count(*) FROM clients WHERE id='free'"), 0);
  EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='RECORD_DELETED'"), 2);
  EXPECT_EQ(run("records.delete", "clients", "free"), "NOT_FOUND");

  const auto admin = f.sign_in_admin();
  // The admin passes the permission check, so the refusal now comes from the kind of record.
  EXPECT_EQ(code_of(f.call("records.delete", {{"entity", "roles"}, {"id", "admin"}}, admin)), "ARCHIVE_VIA_EDIT");
  EXPECT_EQ(code_of(f.call("records.archive", {{"entity", "users"}, {"id", "writer"}}, admin)), "ARCHIVE_VIA_EDIT");
}

TEST(RecordLists, ListsEveryRowByName) {
  Fixture f;
  f.add_client("c1", "C1", "beta");
  f.add_client("c2", "C2", "Alpha", /*active=*/false);
  f.add_client("c3", "C3", "Zeta");
  f.add_role("r-b", {});
  f.seed("UPDATE roles SET name='bravo' WHERE id='r-b'");
  f.add_role("r-a", {"clients.view"});
  f.seed("UPDATE roles SET name='Alpha' WHERE id='r-a'");
  const auto token = f.sign_in_with({"clients.view", "roles.manage"});
  auto clients = f.call("records.list", {{"entity", "clients"}}, token);
  ASSERT_TRUE(clients);
  // Binary order for clients (capitals first), archived rows included.
  EXPECT_EQ(ids_of(*clients), json::parse(R"(["c2","c3","c1"])"));
  // The 17 columns named by the client insert and two more. The list uses SELECT *, so a new
  // column changes this number.
  EXPECT_EQ((*clients)[0].size(), 19u);
  auto roles = f.call("records.list", {{"entity", "roles"}}, token);
  ASSERT_TRUE(roles);
  // Roles by name ignoring case; permissions come back as their stored text.
  EXPECT_EQ(ids_of(*roles), json::parse(R"(["admin","r-a","r-b","role-u1"])"));
  EXPECT_EQ((*roles)[1]["permissions"], "[\"clients.view\"]");
  EXPECT_EQ(code_of(f.call("records.list", {{"entity", "catalog_items"}}, token)), "FORBIDDEN");
  EXPECT_EQ(code_of(f.call("records.list", {{"entity", "users"}}, token)), "FORBIDDEN");
  // An unknown word is refused before any permission is looked at, hence not FORBIDDEN.
  EXPECT_EQ(code_of(f.call("records.list", {{"entity", "audit_logs"}}, token)), "INVALID_INPUT");
}

TEST(RecordLists, IndexPagesInSql) {
  Fixture f;
  // 57 clients c01..c57 named "Client 01".."Client 57"; every third archived.
  for (int i = 1; i <= 57; ++i) {
    // Two digits and the terminator. The leading zero makes text order agree with number order.
    char n[3];
    std::snprintf(n, sizeof n, "%02d", i);
    // Multiples of 3 are archived: 19 of the 57, which leaves 38 active.
    f.add_client(std::string("c") + n, std::string("K") + n, std::string("Client ") + n, i % 3 != 0);
  }
  const auto token = f.sign_in_with({"clients.view"});
  // Takes args by value, so adding the entity leaves the case's own object unchanged.
  auto index = [&](json args) {
    args["entity"] = "clients";
    auto r = f.call("records.index", args, token);
    EXPECT_TRUE(r) << args.dump() << ": " << code_of(r);
    return r ? *r : json();
  };
  struct Case {
    json args;
    std::int64_t total, page, page_size, pages;
    std::string first_id;  // "" when no row
    std::size_t rows;
  };
  // Pages round up: (57 + 24) / 25 = 3, and page 3 skips 50 rows, leaving c07 to c01. With no
  // match the count is still one page, so page 2 becomes 1. "CLIENT 5" matches 50 to 57, less the
  // archived 51, 54 and 57, which makes five.
  const Case cases[] = {
      // Name from Z to A: the highest number first.
      {json::object(), 57, 1, 25, 3, "c57", 25},
      {{{"page", 3}}, 57, 3, 25, 3, "c07", 7},
      // A page past the end shows the last page; page 0 and below the first.
      {{{"page", 7}}, 57, 3, 25, 3, "c07", 7},
      {{{"page", -4}}, 57, 1, 25, 3, "c57", 25},
      // page_size clamped to 1..100; non-integers take the defaults.
      {{{"page_size", 500}}, 57, 1, 100, 1, "c57", 57},
      {{{"page_size", 0}, {"page", 2}}, 57, 2, 1, 57, "c56", 1},
      {{{"page_size", "10"}, {"page", 2.0}}, 57, 1, 25, 3, "c57", 25},
      // Status compares the text of active; any other word lists nothing.
      {{{"status", "0"}}, 19, 1, 25, 1, "c57", 19},
      {{{"status", "1"}, {"page_size", 100}}, 38, 1, 100, 1, "c56", 38},
      {{{"status", "all"}}, 57, 1, 25, 3, "c57", 25},
      {{{"status", "active"}, {"page", 2}}, 0, 1, 25, 1, "", 0},
      // The search runs over code, name, ICE, phone and e-mail, ignoring case; blanks trimmed.
      {{{"search", "  k0  "}}, 9, 1, 25, 1, "c09", 9},
      {{{"search", "CLIENT 5"}, {"status", "1"}}, 5, 1, 25, 1, "c56", 5},
      {{{"search", "k01 client 01"}}, 1, 1, 25, 1, "c01", 1},
      {{{"search", "nobody"}}, 0, 1, 25, 1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json r = index(c.args);
    EXPECT_EQ(r["total"], c.total);
    EXPECT_EQ(r["page"], c.page);
    EXPECT_EQ(r["page_size"], c.page_size);
    EXPECT_EQ(r["pages"], c.pages);
    // Asserted, so that a wrong count ends the test before the first row is read.
    ASSERT_EQ(r["rows"].size(), c.rows);
    if (c.rows > 0) {
      EXPECT_EQ(r["rows"][0]["id"], c.first_id);
    }
  }
  // Unlike page and page_size, which fall back to defaults, a search or status of the wrong type
  // is an error, and so is a search of 2001 characters.
  for (const json& bad : {json{{"search", 5}}, json{{"status", json::array()}}, json{{"search", std::string(2001, 'a')}}}) {
    json args = bad;
    args["entity"] = "clients";
    EXPECT_EQ(code_of(f.call("records.index", args, token)), "INVALID_INPUT") << bad.dump();
  }
}

TEST(RecordLists, IndexSearchLowersByUnicodeRules) {
  Fixture f;
  f.add_client("c1", "C1", "\xC3\x89lodie Bennani");  // Élodie
  f.add_client("c2", "C2", "Elodie Alami");
  // The literal is split because C is a hexadecimal digit and would otherwise be read as part of
  // the \x89 escape.
  f.seed("UPDATE clients SET email='CONTACT@\xC3\x89" "COLE.MA' WHERE id='c2'");
  f.add_item("i1", "R1", "Caf\xC3\x89 moulu");  // CafÉ
  f.seed("UPDATE catalog_items SET description='Sac de 250 g' WHERE id='i1'");
  const auto token = f.sign_in_with({"clients.view", "catalog.view"});
  auto found = [&](const char* entity, const char* search) {
    auto r = f.call("records.index", {{"entity", entity}, {"search", search}}, token);
    EXPECT_TRUE(r) << code_of(r);
    return r ? ids_of((*r)["rows"]) : json();
  };
  EXPECT_EQ(found("clients", "\xC3\xA9lodie"), json::parse(R"(["c1"])"));        // élodie
  EXPECT_EQ(found("clients", "\xC3\x89LODIE"), json::parse(R"(["c1"])"));        // ÉLODIE
  // Lower-casing keeps accents, so a plain e does not find the client whose name starts with É.
  EXPECT_EQ(found("clients", "elodie"), json::parse(R"(["c2"])"));
  EXPECT_EQ(found("clients", "@\xC3\xA9" "cole"), json::parse(R"(["c2"])"));     // in the e-mail
  // The match runs from the name across the joining blank into the description; the next one spans
  // reference and name.
  EXPECT_EQ(found("catalog_items", "caf\xC3\xA9 moulu sac"), json::parse(R"(["i1"])"));
  EXPECT_EQ(found("catalog_items", "r1 caf"), json::parse(R"(["i1"])"));
}

}  // namespace
}  // namespace quillance::masterdata::testing
