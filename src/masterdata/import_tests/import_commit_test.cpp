// imports.preview and imports.commit through the gateway, against stored clients and items: the
// counts of a mixed file under each policy, rows of one file that match each other, the commit
// and its replay, the refusals that write nothing, and an exported file imported back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/query.hpp"
#include "core/requests.hpp"
#include "import_test_support.hpp"
#include "masterdata/csv_import.hpp"
#include "masterdata/records.hpp"
#include "support/domain_fixture.hpp"

namespace quillance::masterdata::import_commit_test {
namespace {

using masterdata::testing::Cells;
using masterdata::testing::code_of;
using masterdata::testing::fixture;
using masterdata::testing::row_of;

struct ImportFixture : ::testing::Test {
  quillance::testing::DomainFixture f;
  std::string manager = f.sign_in_with({"clients.view", "clients.manage", "catalog.view", "catalog.manage",
                                        "documents.export"});

  core::Result<json> preview(const std::string& entity, const std::string& csv, const std::string& policy,
                             json page = 1, const std::string* token = nullptr) {
    return f.call("imports.preview", {{"entity", entity}, {"csv", csv}, {"policy", policy}, {"page", page}},
                  token ? *token : manager);
  }
  // The preview's reply, failing the test when there is none.
  json previewed(const std::string& entity, const std::string& csv, const std::string& policy) {
    auto r = preview(entity, csv, policy);
    EXPECT_TRUE(r) << code_of(r);
    return r ? *r : json::object();
  }
  core::Result<json> commit(const std::string& entity, const std::string& csv, const std::string& policy,
                            const json& fingerprint, const std::string& request_id,
                            const std::string* token = nullptr) {
    json args = {{"entity", entity}, {"csv", csv}, {"policy", policy}, {"request_id", request_id}};
    if (!fingerprint.is_null()) args["fingerprint"] = fingerprint;
    return f.call("imports.commit", args, token ? *token : manager);
  }
  // Preview, then commit with that preview's fingerprint.
  core::Result<json> import(const std::string& entity, const std::string& csv, const std::string& policy,
                            const std::string& request_id = "req-1") {
    const json shown = previewed(entity, csv, policy);
    return commit(entity, csv, policy, shown.value("fingerprint", json()), request_id);
  }

  void client(const std::string& id, const std::string& code, const std::string& name, const std::string& ice,
              const std::string& address = "", const std::string& city = "") {
    f.seed("INSERT INTO clients(id,code,type,name,ice,address,city) VALUES(?1,?2,'company',?3,?4,?5,?6)",
           {id, code, name, ice, address, city});
  }
  // Everything a commit may write, to show that a refused one wrote nothing.
  json written() {
    return {{"clients", f.rows("SELECT * FROM clients ORDER BY id")},
            {"items", f.rows("SELECT * FROM catalog_items ORDER BY id")},
            {"runs", f.count("SELECT count(*) FROM import_runs")},
            {"audit", f.audit_count()}};
  }
};

std::string file_of(ImportEntity entity, const std::vector<Cells>& rows) {
  std::string csv = header_line(entity);
  for (const auto& r : rows) csv += "\r\n" + row_of(entity, r);
  return csv;
}

json summary(std::int64_t total, std::int64_t created, std::int64_t updated, std::int64_t ignored,
             std::int64_t errors, std::int64_t duplicates) {
  return {{"total", total},   {"created", created}, {"updated", updated},           {"ignored", ignored},
          {"errors", errors}, {"valid", total - errors}, {"duplicates", duplicates}};
}

TEST_F(ImportFixture, AMixedClientsFileUnderEachPolicy) {
  client("s1", "CLI-001", "Atlas SARL", "001234567000089", "12 rue Ibn Batouta", "Casablanca");
  client("s2", "CLI-002", "Bahia Textiles", "", "5 avenue Hassan II", "Rabat");
  client("s3", "CLI-003", "Caf\xC3\xA9 Nour", "002222222000022");
  client("s4", "CLI-004", "Jumeau A", "003333333000033");
  client("s5", "CLI-005", "Jumeau B", "003333333000033");
  const std::string csv = fixture("clients_mixed.csv");

  // Row by row (lines 2 to 9): 2 and 9 are new; 3 bears S1's ICE; 4 has S2's identity under a
  // new code; 5 bears the ICE S4 and S5 share, and S3's exact code; 6 bears S1's ICE and S3's
  // code; 7 has a bad ICE and e-mail; 8 lacks a cell.
  using Actions = std::vector<std::string>;
  struct Case {
    const char* policy;
    Actions actions;
    json summary;
    json line6_errors;
  };
  const Case cases[] = {
      // Matches are left alone; 6 is ignored like 3, whatever code it bears.
      {"ignore", {"create", "ignore", "ignore", "error", "ignore", "error", "error", "create"},
       summary(8, 2, 0, 3, 3, 4), json::array()},
      // 3 and 4 update S1 and S2; 6 would give S1 the code S3 bears.
      {"update", {"create", "update", "update", "error", "error", "error", "error", "create"},
       summary(8, 2, 2, 0, 4, 4), {"DUPLICATE_REFERENCE"}},
      // 3 and 4 become new clients, so 6's ICE then belongs to S1 and to the new 3.
      {"new", {"create", "create", "create", "error", "error", "error", "error", "create"},
       summary(8, 4, 0, 0, 4, 4), {"AMBIGUOUS_DUPLICATE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    auto r = preview("clients", csv, c.policy);
    ASSERT_TRUE(r) << code_of(r);
    EXPECT_EQ((*r)["summary"], c.summary);
    EXPECT_EQ((*r)["page"], 1);
    EXPECT_EQ((*r)["pages"], 1);
    EXPECT_EQ((*r)["fingerprint"].get<std::string>().size(), 64u);
    Actions actions;
    for (const auto& row : (*r)["rows"]) actions.push_back(row["action"]);
    EXPECT_EQ(actions, c.actions);
    const json& rows = (*r)["rows"];
    EXPECT_EQ(rows[3]["errors"], json::array({"AMBIGUOUS_DUPLICATE"}));
    EXPECT_EQ(rows[4]["errors"], c.line6_errors);
    EXPECT_EQ(rows[5]["errors"], json::array({"ice: INVALID_ICE", "email: INVALID_EMAIL"}));
    EXPECT_EQ(rows[6], json({{"line", 8}, {"action", "error"}, {"record", json::object()},
                             {"errors", {"INVALID_COLUMN_COUNT"}}}));
    // Matched rows carry the stored id; new ones a temporary one until the commit.
    EXPECT_EQ(rows[0]["record"]["id"], "__import_1");
    EXPECT_EQ(rows[2]["record"]["id"], std::string(c.policy) == "new" ? "__import_3" : "s2");
    // Nothing was written by any preview.
    EXPECT_EQ(f.count("SELECT count(*) FROM clients"), 5);
  }
  EXPECT_EQ(f.audit_count(), 0);
  EXPECT_EQ(code_of(commit("clients", csv, "ignore", previewed("clients", csv, "ignore")["fingerprint"], "r")),
            "IMPORT_INVALID_ROWS");
}

TEST_F(ImportFixture, RowsOfOneFileWithTheSameNewCodeUnderEachPolicy) {
  const std::string csv = file_of(ImportEntity::Clients, {{{"code", "N1"}, {"ice", ""}, {"name", "Premier"}},
                                                          {{"code", "n1"}, {"ice", ""}, {"name", "Deuxi\xC3\xA8me"}},
                                                          {{"code", "N1"}, {"ice", ""}, {"name", "Troisi\xC3\xA8me"}}});
  struct Case {
    const char* policy;
    json summary;
    // code → name of the clients stored after the commit
    json stored;
  };
  const Case cases[] = {
      // The first row is created; the next two match it (by its temporary id) and are left alone.
      {"ignore", summary(3, 1, 0, 2, 0, 2), {{"N1", "Premier"}}},
      // The first is inserted, then updated twice within the same transaction: its code and name
      // are the last row's.
      {"update", summary(3, 1, 2, 0, 0, 2), {{"N1", "Troisi\xC3\xA8me"}}},
      // Each match is made a new client under the first free suffix of the code as read.
      {"new", summary(3, 3, 0, 0, 0, 2),
       {{"N1", "Premier"}, {"n1-IMP-1", "Deuxi\xC3\xA8me"}, {"N1-IMP-2", "Troisi\xC3\xA8me"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    f.seed("DELETE FROM clients");
    auto r = import("clients", csv, c.policy, std::string("req-") + c.policy);
    ASSERT_TRUE(r) << code_of(r);
    EXPECT_EQ(*r, c.summary);
    json stored = json::object();
    for (const auto& row : f.rows("SELECT code,name FROM clients")) stored[row["code"].get<std::string>()] = row["name"];
    EXPECT_EQ(stored, c.stored);
    // One audit record per written row, under the identifier the row finally has.
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='IMPORT_RECORD_CREATED' "
                      "AND entity_id IN (SELECT id FROM clients)"),
              c.summary["created"]);
    EXPECT_EQ(f.count("SELECT count(*) FROM audit_logs WHERE action='IMPORT_RECORD_UPDATED' "
                      "AND entity_id IN (SELECT id FROM clients)"),
              c.summary["updated"]);
  }
}

TEST_F(ImportFixture, ACatalogueItemMatchesByItsIdentitySignature) {
  f.seed("INSERT INTO catalog_items(id,reference,type,name,description,unit,price_cents,tax_bp) "
         "VALUES('i1','ART-1','product','Stylo bleu','Pointe fine','u',750,2000)");
  // A new reference, the same type, name, unit and description in other letter case and blanks.
  const std::string csv = file_of(ImportEntity::CatalogItems, {{{"reference", "NEW-REF"},
                                                                {"name", "STYLO   Bleu"},
                                                                {"description", " pointe  FINE "},
                                                                {"price_ht", "8,25"}}});
  auto ignored = preview("catalog_items", csv, "ignore");
  ASSERT_TRUE(ignored) << code_of(ignored);
  EXPECT_EQ((*ignored)["summary"], summary(1, 0, 0, 1, 0, 1));
  EXPECT_EQ((*ignored)["rows"][0]["record"]["id"], "i1");

  // A commit where every row is ignored writes the run and its one audit record only.
  const auto before = f.rows("SELECT * FROM catalog_items");
  auto nothing = import("catalog_items", csv, "ignore", "all-ignored");
  ASSERT_TRUE(nothing) << code_of(nothing);
  EXPECT_EQ(f.rows("SELECT * FROM catalog_items"), before);
  EXPECT_EQ(f.rows("SELECT action,entity_type FROM audit_logs"),
            json::parse(R"([{"action":"IMPORT_COMPLETED","entity_type":"catalog_items"}])"));

  auto updated = import("catalog_items", csv, "update", "update-it");
  ASSERT_TRUE(updated) << code_of(updated);
  EXPECT_EQ(*updated, summary(1, 0, 1, 0, 0, 1));
  EXPECT_EQ(f.rows("SELECT id,reference,name,description,price_cents FROM catalog_items"),
            json::parse(R"([{"id":"i1","reference":"NEW-REF","name":"STYLO   Bleu","description":"pointe  FINE",
                             "price_cents":825}])"));
}

TEST_F(ImportFixture, ACommitIsRecordedAndItsReplayWritesNothing) {
  client("s1", "CLI-001", "Atlas SARL", "001234567000089");
  const std::string csv = file_of(ImportEntity::Clients, {{{"code", "CLI-001"}, {"name", "Atlas SA"}},
                                                          {{"code", "NEW-1"}, {"ice", ""}, {"name", "Nouveau"}}});
  const json shown = previewed("clients", csv, "update");
  auto first = commit("clients", csv, "update", shown["fingerprint"], " req-42 ");
  ASSERT_TRUE(first) << code_of(first);
  EXPECT_EQ(*first, summary(2, 1, 1, 0, 0, 1));

  const std::string new_id = f.rows("SELECT id FROM clients WHERE code='NEW-1'")[0]["id"];
  const json audits = f.rows("SELECT action,entity_type,entity_id,context FROM audit_logs ORDER BY rowid");
  ASSERT_EQ(audits.size(), 3u);
  EXPECT_EQ(audits[0], json({{"action", "IMPORT_RECORD_UPDATED"}, {"entity_type", "clients"}, {"entity_id", "s1"},
                             {"context", R"({"line":2})"}}));
  EXPECT_EQ(audits[1], json({{"action", "IMPORT_RECORD_CREATED"}, {"entity_type", "clients"}, {"entity_id", new_id},
                             {"context", R"({"line":3})"}}));
  const json run = f.rows("SELECT id,request_id,fingerprint,entity,summary,actor_id FROM import_runs")[0];
  EXPECT_EQ(run["request_id"], "req-42");  // trimmed
  EXPECT_EQ(run["fingerprint"],
            core::json_fingerprint(json{{"csv", csv}, {"entity", "clients"}, {"policy", "update"}}));
  EXPECT_EQ(run["entity"], "clients");
  EXPECT_EQ(json::parse(run["summary"].get<std::string>()), *first);
  EXPECT_EQ(audits[2], json({{"action", "IMPORT_COMPLETED"}, {"entity_type", "clients"}, {"entity_id", run["id"]},
                             {"context", first->dump()}}));
  EXPECT_EQ(f.rows("SELECT name FROM clients WHERE id='s1'")[0]["name"], "Atlas SA");

  // The same request again: the first answer, although the file would now update two clients,
  // and even with the preview's fingerprint long out of date.
  const json after = written();
  auto replay = commit("clients", csv, "update", shown["fingerprint"], "req-42");
  ASSERT_TRUE(replay) << code_of(replay);
  EXPECT_EQ(*replay, *first);
  EXPECT_EQ(written(), after);

  struct Case {
    const char* why;
    std::string csv;
    std::string policy;
    bool other_user;
  };
  const std::string other = f.sign_in_with({"clients.view", "clients.manage"});
  const Case conflicts[] = {
      {"another file under the same id", csv + "\r\n" + row_of(ImportEntity::Clients, {{"code", "NEW-2"}, {"ice", ""}}),
       "update", false},
      {"the same file under another policy", csv, "ignore", false},
      {"the same file and policy sent by another user", csv, "update", true},
  };
  for (const auto& c : conflicts) {
    auto r = commit("clients", c.csv, c.policy, previewed("clients", c.csv, c.policy)["fingerprint"], "req-42",
                    c.other_user ? &other : nullptr);
    EXPECT_EQ(code_of(r), "REQUEST_CONFLICT") << c.why;
    EXPECT_EQ(written(), after) << c.why;
  }
  // Missing or blank request ids are refused before anything is read.
  EXPECT_EQ(code_of(commit("clients", csv, "update", shown["fingerprint"], "  ")), "INVALID_INPUT");
}

TEST_F(ImportFixture, RefusedCommitsWriteNothing) {
  client("s1", "CLI-001", "Atlas SARL", "001234567000089");
  const std::string csv = file_of(ImportEntity::Clients, {{{"code", "NEW-1"}, {"ice", ""}, {"name", "Nouveau"}},
                                                          {{"code", "CLI-001"}, {"name", "Atlas SA"}}});
  const json shown = previewed("clients", csv, "update");
  const std::string with_error =
      file_of(ImportEntity::Clients, {{{"code", "NEW-1"}, {"ice", ""}, {"name", "Nouveau"}}, {{"code", "NEW-2"}, {"email", "sans arobase"}}});
  const json error_shown = previewed("clients", with_error, "update");
  EXPECT_EQ(error_shown["summary"]["errors"], 1);

  // A save by anyone between the preview and the commit.
  auto saved = f.call("records.save",
                      {{"entity", "clients"},
                       {"record", {{"id", "s1"}, {"code", "CLI-001"}, {"type", "company"}, {"name", "Atlas"},
                                   {"ice", "001234567000089"}}}},
                      manager);
  ASSERT_TRUE(saved) << code_of(saved);
  const json before = written();

  struct Case {
    const char* why;
    core::Result<json> reply;
    const char* code;
  };
  const Case cases[] = {
      {"the table changed since the preview", commit("clients", csv, "update", shown["fingerprint"], "a"),
       "IMPORT_CHANGED"},
      {"no fingerprint at all", commit("clients", csv, "update", json(), "b"), "IMPORT_CHANGED"},
      {"a fingerprint that is not a text", commit("clients", csv, "update", 5, "c"), "IMPORT_CHANGED"},
      {"a row in error, whatever the fingerprint",
       commit("clients", with_error, "update", error_shown["fingerprint"], "d"), "IMPORT_INVALID_ROWS"},
      {"an unreadable file", commit("clients", "code;type\r\nx;y", "update", shown["fingerprint"], "e"),
       "INVALID_CSV_HEADERS"},
      {"an unknown policy", commit("clients", csv, "merge", shown["fingerprint"], "f"), "INVALID_INPUT"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.reply), c.code) << c.why;
  EXPECT_EQ(written(), before);

  // Previewing again gives the fingerprint of the table as it now is, and the same request id
  // that was refused before is free to succeed.
  auto retried = commit("clients", csv, "update", previewed("clients", csv, "update")["fingerprint"], "a");
  ASSERT_TRUE(retried) << code_of(retried);
  EXPECT_EQ(*retried, summary(2, 1, 1, 0, 0, 1));
}

TEST_F(ImportFixture, AFailingRowUndoesTheWholeCommit) {
  // A refusal only the database knows about, met on the file's last row.
  f.seed("CREATE TRIGGER refuse_boom BEFORE INSERT ON clients WHEN NEW.code='BOOM' "
         "BEGIN SELECT RAISE(ABORT,'refused'); END");
  client("s1", "CLI-001", "Atlas SARL", "001234567000089");
  const std::string csv = file_of(ImportEntity::Clients, {{{"code", "CLI-001"}, {"name", "Atlas SA"}},
                                                          {{"code", "NEW-1"}, {"ice", ""}, {"name", "Nouveau"}},
                                                          {{"code", "BOOM"}, {"ice", ""}, {"name", "Boum"}}});
  const json before = written();
  EXPECT_EQ(code_of(import("clients", csv, "update")), "STORAGE_ERROR");
  EXPECT_EQ(written(), before);
}

// An exported file imported back under "update" finds every record and changes none, guarded
// values and quoted cells included; only updated_at moves.
TEST_F(ImportFixture, AnExportImportedBackUnderUpdateChangesNothing) {
  f.seed("INSERT INTO clients(id,code,type,name,ice,if_number,rc,cnss,address,city,country,contact,email,phone,"
         "mobile,notes,active) VALUES('c1','=C-1','individual',?1,'001234567000089','IF 1','RC 2','CN 3',?2,"
         "'F\xC3\xA8s','','-Karim-','@b','+212600000000','@mobile',?3,0)",
         {std::string("Nom \"cit\xC3\xA9\"; deux"), std::string("Line 1\nLine 2"), std::string("'=kept")});
  f.seed("INSERT INTO clients(id,code,type,name,phone,notes) VALUES('c2','C-2','company','+Plus SARL','-05','@SUM(A1)')");
  f.seed("INSERT INTO clients(id,code,type,name,address,city,email) VALUES('c3','C-3','company','Trois',"
         "'1 rue A','Rabat','a@b.ma')");
  f.seed("INSERT INTO catalog_items(id,reference,type,name,description,unit,price_cents,tax_bp,discount_bp,notes) "
         "VALUES('i1','=REF','service','-Remise','+plus','h',5,700,0,'@note'),"
         "('i2','REF-2','product','Article','','u',1000000000000,2000,10000,'')");
  for (const char* entity : {"clients", "catalog_items"}) {
    SCOPED_TRACE(entity);
    const std::string sql = std::string("SELECT * FROM ") + entity + " ORDER BY id";
    auto strip = [](json rows) {
      for (auto& row : rows) row.erase("updated_at");
      return rows;
    };
    const json before = strip(f.rows(sql));
    auto exported = f.call("records.csv", {{"entity", entity}}, manager);
    ASSERT_TRUE(exported) << code_of(exported);
    const std::string csv = (*exported)["csv"];
    auto r = import(entity, csv, "update", std::string("round-trip-") + entity);
    ASSERT_TRUE(r) << code_of(r);
    const auto n = static_cast<std::int64_t>(before.size());
    EXPECT_EQ(*r, summary(n, 0, n, 0, 0, n));
    EXPECT_EQ(strip(f.rows(sql)), before);
  }
}

// The commit writes the columns of the entity's own fields, which are its template's columns:
// a record with any other key is refused before anything is written.
TEST_F(ImportFixture, TheWriterTakesItsColumnsFromTheTemplateOnly) {
  for (const auto& d : entity_descriptors()) {
    if (d.entity != Entity::Clients && d.entity != Entity::CatalogItems) continue;
    std::vector<std::string> fields(d.fields.begin(), d.fields.end());
    std::vector<std::string> columns;
    const auto entity = *parse_import_entity(d.word);
    for (auto column : template_columns(entity)) {
      const DecimalColumn* decimal = find_decimal_column(column);
      columns.emplace_back(decimal ? decimal->stored : column);
    }
    std::ranges::sort(fields);
    std::ranges::sort(columns);
    EXPECT_EQ(fields, columns) << d.word;
  }

  auto rows = read_import_rows(ImportEntity::Clients, file_of(ImportEntity::Clients, {{}}),
                               masterdata::testing::seeded_rates());
  ASSERT_TRUE(rows) << code_of(rows);
  const json record = rows->front().record;
  auto tx = core::Transaction::begin(f.db());
  ASSERT_TRUE(tx);
  struct Case {
    const char* why;
    const char* key;
    json value;
  };
  const Case cases[] = {
      {"a column of the table the template leaves out", "created_at", "2000-01-01 00:00:00"},
      {"a column of another table", "password_hash", "x"},
      {"a text that is no column name at all", "code) VALUES(1);--", "x"},
  };
  for (const auto& c : cases) {
    json bad = record;
    bad[c.key] = c.value;
    EXPECT_EQ(code_of(write_import_row(f.db(), ImportEntity::Clients, ImportAction::Create, "x1", bad)),
              "INVALID_INPUT")
        << c.why;
  }
  // A value of the wrong kind breaks the field's rule as in records.save.
  json text_flag = record;
  text_flag["active"] = "1";
  EXPECT_EQ(code_of(write_import_row(f.db(), ImportEntity::Clients, ImportAction::Create, "x1", text_flag)),
            "INVALID_INPUT");
  EXPECT_EQ(f.count("SELECT count(*) FROM clients"), 0);
  ASSERT_TRUE(write_import_row(f.db(), ImportEntity::Clients, ImportAction::Create, "x1", record));
  EXPECT_EQ(f.count("SELECT count(*) FROM clients WHERE id='x1' AND code='C001'"), 1);
}

// The fingerprints are those of the whole JSON values, although neither is ever built whole.
TEST_F(ImportFixture, FingerprintsAreThoseOfTheWholeValues) {
  f.seed("INSERT INTO clients(id,code,type,name,notes) VALUES('b','B','company',?1,?2),('a','A','individual','x','')",
         {std::string("Soci\xC3\xA9t\xC3\xA9 \"Nour\""), std::string("tab\there\nline")});
  auto stored = load_stored_rows(f.db(), ImportEntity::Clients);
  ASSERT_TRUE(stored) << code_of(stored);
  EXPECT_EQ(stored->fingerprint, core::json_fingerprint(*core::query_json(f.db(), "SELECT * FROM clients ORDER BY id", {})));
  ASSERT_EQ(stored->rows.size(), 2u);
  EXPECT_EQ(stored->rows[0].id, "a");
  auto empty = load_stored_rows(f.db(), ImportEntity::CatalogItems);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->fingerprint, core::json_fingerprint(json::array()));

  const std::string csv = file_of(ImportEntity::Clients, {{{"code", "a"}, {"ice", ""}}, {{"code", "N"}, {"ice", "1"}},
                                                          {{"code", "M"}, {"name", "\xC3\x89lodie"}}});
  auto v = parse_import_csv(f.db(), {{"entity", "clients"}, {"policy", "update"}, {"csv", csv}});
  ASSERT_TRUE(v) << code_of(v);
  json rows = json::array();
  for (const auto& row : v->rows) rows.push_back(import_row_json(row));
  const json whole = {{"database_fingerprint", v->database_fingerprint}, {"rows", rows}, {"summary", summary_json(v->summary)}};
  EXPECT_EQ(validation_fingerprint(*v), core::json_fingerprint(whole));
  auto shown = preview("clients", csv, "update");
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["fingerprint"], core::json_fingerprint(whole));
}

TEST_F(ImportFixture, PreviewPages) {
  std::vector<Cells> rows;
  for (int i = 0; i < 250; ++i) rows.push_back({{"code", "P" + std::to_string(i)}, {"ice", ""}});
  const std::string csv = file_of(ImportEntity::Clients, rows);
  struct Case {
    const char* why;
    json page;
    std::int64_t shown;
    std::size_t count;
    std::int64_t first_line;
  };
  const Case cases[] = {
      {"page 0 reads as 1", 0, 1, 100, 2},
      {"a page sent as text reads as 1", "2", 1, 100, 2},
      {"no page reads as 1", nullptr, 1, 100, 2},
      {"the last page holds what is left", 3, 3, 50, 202},
      {"past the end: no rows", 4, 4, 0, 0},
  };
  std::string fingerprint;
  for (const auto& c : cases) {
    auto r = preview("clients", csv, "new", c.page);
    ASSERT_TRUE(r) << c.why << " " << code_of(r);
    EXPECT_EQ((*r)["page"], c.shown) << c.why;
    EXPECT_EQ((*r)["pages"], 3) << c.why;
    EXPECT_EQ((*r)["summary"]["total"], 250) << c.why;
    ASSERT_EQ((*r)["rows"].size(), c.count) << c.why;
    if (c.count > 0) {
      EXPECT_EQ((*r)["rows"][0]["line"], c.first_line) << c.why;
    }
    // Every page carries the fingerprint of the whole result.
    if (fingerprint.empty()) fingerprint = (*r)["fingerprint"];
    EXPECT_EQ((*r)["fingerprint"], fingerprint) << c.why;
  }
}

}  // namespace
}  // namespace quillance::masterdata::import_commit_test
