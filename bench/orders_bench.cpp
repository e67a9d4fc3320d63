// Sales orders on five years of data: 20,000 orders of 5 lines (a tenth of them made from
// quotations, nine in ten confirmed), 200 clients, one company snapshot with a logo. Measures
// the check of stored sales data that every start and restore runs, a whole start of the data
// folder, the first page of the list with and without a search, an order's detail and a
// confirmation.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/ids.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/sqlite.hpp"
#include "gateway/gateway.hpp"
#include "orders/orders.hpp"

namespace fs = std::filesystem;
using quillance::json;
namespace core = quillance::core;
namespace gw = quillance::gateway;

namespace {

using quillance::bench::must;
using quillance::bench::kPassword;

// The day computation in seed_orders multiplies i by 1825 in int. At 20,000 orders the product
// peaks near 36.5 million; beyond about 1.17 million orders it would overflow.
constexpr int kOrders = 20'000;
constexpr int kLinesPerOrder = 5;
constexpr int kClients = 200;
constexpr int kItems = 500;

// The statement comes from the connection's cache by its SQL text, so the seeding loops pass fixed
// text and bind whatever varies. The database's own message is printed before must, which is
// handed only the SQL.
void exec(core::Connection& db, const char* sql, const std::vector<core::SqlValue>& values) {
  auto st = db.prepare_cached(sql);
  must(st.has_value(), sql);
  must(st->bind_all(values).has_value(), sql);
  auto r = st->run();
  if (!r) std::fprintf(stderr, "%s: %s\n", sql, r.error().message.c_str());
  must(r.has_value(), sql);
}

// A deterministic stream of numbers, so every run measures the same data.
struct Numbers {
  // The state must never be zero: shifts and XORs of zero give zero, and the stream would stay
  // there. Since the seed is fixed, adding, removing or reordering a draw changes all data drawn
  // after it.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n-1, so n must be positive: zero would divide by zero.
  std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(n)); }
};

// The moduli 10 and 6 in seed_master_data are the lengths of these two arrays and must change with
// them. Client 137 takes index 7 and (137 / 10) % 6 = 1, which gives "Rif Bâtiment 137".
const char* const kNames[] = {"Atlas", "Riad", "Oasis", "Medina", "Sahara", "Tanger", "Souss", "Rif", "Argan", "Cèdre"};
const char* const kKinds[] = {"Négoce", "Bâtiment", "Distribution", "Services", "Import", "Équipement"};

// Vectors are paired by index: clients[i] with client_snapshots[i], items[i] with item_types[i]. A
// push to one needs a push to its partner.
struct Data {
  std::vector<std::string> clients, client_snapshots, items, item_types;
  std::string company;
};

// Must run before seed_orders, which picks clients, items and snapshots out of d. Neither opens a
// transaction; the caller holds one around both.
void seed_master_data(core::Connection& db, Data& d, Numbers& n) {
  for (int i = 0; i < kClients; ++i) {
    const std::string id = core::new_id();
    const std::string name = std::string(kNames[i % 10]) + " " + kKinds[(i / 10) % 6] + " " + std::to_string(i);
    exec(db,
         "INSERT INTO clients(id,code,type,name,ice,address,city,email,phone) "
         "VALUES(?1,?2,'company',?3,'001234567000089','12 boulevard Zerktouni','Casablanca','achats@example.ma',"
         "'+212522000000')",
         {id, "C" + std::to_string(i), name});
    // The snapshot is the stored row read back, so it also holds the columns the INSERT leaves to
    // their defaults.
    auto row = core::query_json(db, "SELECT * FROM clients WHERE id=?1", {id});
    must(row.has_value(), "client row");
    d.clients.push_back(id);
    d.client_snapshots.push_back(row->front().dump());
  }
  for (int i = 0; i < kItems; ++i) {
    const std::string id = core::new_id();
    const char* type = i % 4 == 0 ? "service" : "product";
    // Prices run from 1000 to 100,999 cents. Order lines do not use them: make_lines draws a price
    // of its own.
    exec(db, "INSERT INTO catalog_items(id,reference,type,name,price_cents,tax_bp) VALUES(?1,?2,?3,?4,?5,2000)",
         {id, "REF-" + std::to_string(i), std::string(type), "Article " + std::to_string(i), 1000 + n.below(100000)});
    d.items.push_back(id);
    d.item_types.push_back(type);
  }
  // A small PNG logo as most companies have one: some kilobytes of base64 in every snapshot.
  std::string logo = "data:image/png;base64,";
  // Each order and each quotation stores its own copy of this text, so 22,000 copies of some 6 KB
  // add up to over 130 MB. The logo's length therefore largely sets the size of the database being
  // measured.
  for (int i = 0; i < 6000; ++i) logo.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[n.below(64)]);
  d.company = json{{"name", "Quillance SARL"}, {"legal_form", "SARL"}, {"ice", "002345678000091"}, {"address", "Casablanca"},
                   {"country", "Maroc"}, {"logo", logo}, {"footer", "Merci de votre confiance"}}
                  .dump();
}

struct Line {
  std::string item_id;  // '' for a descriptive line
  std::string item_type;
  // Integers throughout: quantity in thousandths, price in cents, discount and tax in basis points
  // (2000 is 20 %).
  std::int64_t quantity, price, discount, tax;
  core::LineAmounts a;
};

// Uses a varying part of the number stream only through its values, not its length: each catalogue
// line takes four draws and the descriptive line three.
std::vector<Line> make_lines(const Data& d, Numbers& n) {
  std::vector<Line> lines;
  for (int k = 0; k < kLinesPerOrder; ++k) {
    Line l;
    if (k < 4) {
      const auto item = n.below(kItems);
      l.item_id = d.items[static_cast<std::size_t>(item)];
      l.item_type = d.item_types[static_cast<std::size_t>(item)];
    } else {
      l.item_type = "descriptive";
    }
    // Whole units only, 1 to 50: a draw of 11 gives 12 units, stored as 12000.
    l.quantity = 1000 * (1 + n.below(50));
    l.price = 500 + n.below(200000);
    // About one line in three gets a 5 % discount.
    l.discount = n.below(3) == 0 ? 500 : 0;
    l.tax = 2000;
    // Amounts come from the core function rather than from arithmetic here, so the stored totals
    // follow the program's own rounding. The description and unit passed in are the same literals
    // the INSERT statements write.
    auto a = core::compute_line_amounts(core::LineInput{"Fourniture et pose", l.quantity, "u", l.price, l.discount, l.tax});
    must(a.has_value(), "amounts");
    l.a = *a;
    lines.push_back(l);
  }
  return lines;
}

// Hashes a fresh id, so each request row gets a distinct value of the right form that is not
// derived from the request's content.
std::string fingerprint() { return core::sha256_hex(core::new_id()); }

// Writes each order as a draft at revision 1 with its lines and its creation request, then
// confirms nine in ten with a second step. Orders made from quotations first get the complete
// quotation, because their lines are copied from its stored rows.
void seed_orders(core::Connection& db, const Data& d, Numbers& n, const std::string& user) {
  // Last number given out per year; a year's first lookup starts at zero.
  std::map<int, std::int64_t> counters;
  for (int i = 0; i < kOrders; ++i) {
    // Dates run forward over 2022..2026, so numbers are handed out in date order as in real use.
    const int day = i * (5 * 365) / kOrders;
    // Each year receives 4,000 orders. For i = 10,000, day is 912 and the year 2024.
    const int year = 2022 + day / 365;
    char date[11];
    // The day of year divided by 31 gives at most 11, hence months 1 to 12, and the day stays
    // within 1 to 28, so the date exists in February too. Day 912 gives 182 / 31 = 5 and 912 % 28
    // = 16, hence 2024-06-17.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, 1 + (day % 365) / 31 % 12, 1 + day % 28);
    const std::size_t c = static_cast<std::size_t>(n.below(kClients));
    const std::string id = core::new_id();
    std::vector<Line> lines = make_lines(d, n);
    // Remainder 0 marks a quotation and remainder 9 a draft, so the two never meet: every order
    // made from a quotation ends up confirmed.
    const bool from_quote = i % 10 == 0;
    std::string quote_id;
    if (from_quote) {
      quote_id = core::new_id();
      exec(db,
           "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,due_date,"
           "notes,conditions,created_by) VALUES(?1,'quotation',?2,?3,?4,?5,?6,NULL,'Validité 30 jours','Paiement à 30 "
           "jours',?7)",
           {quote_id, "DEV-" + std::to_string(i), d.clients[c], d.client_snapshots[c], d.company, std::string(date), user});
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        exec(db,
             "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
             "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
             "VALUES(?1,?2,?3,?4,'Fourniture et pose',?5,'u',?6,?7,?8,?9,?10,?11,?12,?13)",
             {core::new_id(), quote_id, static_cast<std::int64_t>(k),
              l.item_id.empty() ? core::SqlValue{core::SqlNull{}} : core::SqlValue{l.item_id}, l.quantity, l.price,
              l.discount, l.tax, l.a.gross_cents, l.a.discount_cents, l.a.net_cents, l.a.tax_cents, l.a.total_cents});
      }
      // Accepted only once its lines are stored, and before the order that refers to it is
      // inserted.
      exec(db, "UPDATE commercial_documents SET status='accepted' WHERE id=?1", {quote_id});
      // Client, date, both snapshots, notes and conditions repeat the quotation's values exactly.
      exec(db,
           "INSERT INTO sales_orders(id,client_id,source_quote_id,date,expected_date,revision,client_snapshot,"
           "company_snapshot,notes,conditions,created_by) VALUES(?1,?2,?3,?4,NULL,1,?5,?6,'Validité 30 jours',"
           "'Paiement à 30 jours',?7)",
           {id, d.clients[c], quote_id, std::string(date), d.client_snapshots[c], d.company, user});
      // Copies the lines inside SQLite, keeping each quotation line's id as the source. The random
      // blobs build a version 4 UUID per row: 8, 4, 4, 4 and 12 hex digits, with a fixed 4 and a
      // fixed a leading the third and fourth groups. A line without an item becomes 'descriptive'
      // with an empty reference.
      exec(db,
           "INSERT INTO sales_order_lines(id,order_id,position,source_quote_line_id,item_id,item_type,reference_snapshot,"
           "description,unit,quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,"
           "tax_cents,total_cents) SELECT lower(hex(randomblob(4)))||'-'||lower(hex(randomblob(2)))||'-4'||"
           "substr(lower(hex(randomblob(2))),2)||'-a'||substr(lower(hex(randomblob(2))),2)||'-'||"
           "lower(hex(randomblob(6))),?1,position,id,item_id,CASE WHEN item_id IS NULL THEN 'descriptive' ELSE "
           "(SELECT type FROM catalog_items WHERE id=item_id) END,coalesce((SELECT reference FROM catalog_items WHERE "
           "id=item_id),''),description,unit,quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,"
           "net_cents,tax_cents,total_cents FROM commercial_document_lines WHERE document_id=?2",
           {id, quote_id});
      exec(db, "INSERT INTO quotation_routes(quote_id,route_kind,order_id,actor_id) VALUES(?1,'order',?2,?3)",
           {quote_id, id, user});
      exec(db,
           "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
           "VALUES(?1,'orders.from_quotation',?2,?3,'order',?4)",
           {core::new_id(), user, fingerprint(), id});
    } else {
      exec(db,
           "INSERT INTO sales_orders(id,client_id,date,expected_date,revision,client_snapshot,company_snapshot,notes,"
           "conditions,created_by) VALUES(?1,?2,?3,NULL,1,?4,?5,'Livraison sur chantier','',?6)",
           {id, d.clients[c], std::string(date), d.client_snapshots[c], d.company, user});
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const Line& l = lines[k];
        exec(db,
             "INSERT INTO sales_order_lines(id,order_id,position,item_id,item_type,reference_snapshot,description,unit,"
             "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
             "VALUES(?1,?2,?3,?4,?5,?6,'Fourniture et pose','u',?7,?8,?9,?10,?11,?12,?13,?14,?15)",
             {core::new_id(), id, static_cast<std::int64_t>(k),
              l.item_id.empty() ? core::SqlValue{core::SqlNull{}} : core::SqlValue{l.item_id}, l.item_type,
              l.item_id.empty() ? std::string() : std::string("REF"), l.quantity, l.price, l.discount, l.tax,
              l.a.gross_cents, l.a.discount_cents, l.a.net_cents, l.a.tax_cents, l.a.total_cents});
      }
      exec(db,
           "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
           "VALUES(?1,'orders.create',?2,?3,'order',?4)",
           {core::new_id(), user, fingerprint(), id});
    }
    if (i % 10 == 9) continue;  // one order in ten stays a draft
    // Drafts have already been skipped, so numbers have no gaps: 1 to 3,600 in each year.
    const std::int64_t seq = ++counters[year];
    // The year's first confirmation creates its sequence row and later ones raise it, so
    // last_value always equals the highest number given out.
    if (seq == 1) {
      exec(db, "INSERT INTO sales_document_sequences VALUES('order',?1,1)", {std::int64_t{year}});
    } else {
      exec(db, "UPDATE sales_document_sequences SET last_value=?1 WHERE kind='order' AND year=?2", {seq, std::int64_t{year}});
    }
    char number[32];
    // The 17th confirmed order of 2024 becomes BC-2024-0017. The same year and sequence also go
    // into number_year and number_seq and must agree with this text.
    std::snprintf(number, sizeof number, "BC-%04d-%04lld", year, static_cast<long long>(seq));
    exec(db,
         "UPDATE sales_orders SET status='confirmed',number=?1,number_year=?2,number_seq=?3,confirmed_by=?4,"
         "confirmed_at=CURRENT_TIMESTAMP,revision=2 WHERE id=?5",
         {std::string(number), std::int64_t{year}, seq, user, id});
    exec(db,
         "INSERT INTO sales_requests(request_id,operation,actor_id,fingerprint,entity_type,entity_id) "
         "VALUES(?1,'orders.confirm',?2,?3,'order',?4)",
         {core::new_id(), user, fingerprint(), id});
  }
}

// One data folder for the whole run, built once; the benchmarks share it.
struct Reference {
  std::string root, data_dir, token, user;
  // Holds the open database, so it has to be released before the folder is opened again or
  // deleted.
  std::unique_ptr<gw::AppState> state;
  Data data;
  std::vector<std::string> order_ids;

  Reference() {
    // mkdtemp replaces the X's in place, which is why the path is kept in a writable string.
    std::string tmpl = (fs::temp_directory_path() / "quillance-orders-bench-XXXXXX").string();
    must(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    root = tmpl;
    data_dir = root + "/data";
    open();
    must(gw::handle_request(*state, std::nullopt, "auth.setup",
                            {{"username", "admin"}, {"name", "Admin"}, {"password", kPassword}})
             .has_value(),
         "auth.setup");
    sign_in();
    auto me = gw::handle_request(*state, token, "auth.me", json::object());
    must(me.has_value(), "auth.me");
    user = (*me)["id"];
    Numbers n;
    {
      // A single transaction for well over 100,000 inserts; otherwise each statement would commit
      // on its own and dominate the set-up.
      auto tx = core::Transaction::begin(state->db);
      must(tx.has_value(), "begin");
      seed_master_data(state->db, data, n);
      seed_orders(state->db, data, n, user);
      must(tx->commit().has_value(), "commit");
    }
    auto ids = core::query_json(state->db, "SELECT id FROM sales_orders", {});
    must(ids.has_value(), "ids");
    for (const auto& row : *ids) order_ids.push_back(row["id"]);
    // The data folder must open as it is: the data above is what the program could have written.
    state.reset();
    open();
    sign_in();
  }
  // Closes the database before deleting its folder. The error_code overload reports a failed
  // removal without throwing, which a destructor must not do.
  ~Reference() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Callers reset state first: the assignment frees an old state only after the new one has
  // opened, which would leave two on the same folder.
  void open() {
    auto opened = gw::open_app_state(data_dir);
    if (!opened) std::fprintf(stderr, "open_app_state: %s\n", opened.error().code.c_str());
    must(opened.has_value(), "open_app_state");
    state = std::move(*opened);
  }
  void sign_in() {
    auto login = gw::handle_request(*state, std::nullopt, "auth.login", {{"username", "admin"}, {"password", kPassword}});
    must(login.has_value(), "auth.login");
    token = (*login)["token"];
  }
};

// Built on the first call, which each benchmark makes before its timing loop, so seeding is not
// measured. Repeated calls by the library reuse the same folder.
Reference& reference() {
  static Reference r;
  return r;
}

void BM_VerifySalesData(benchmark::State& s) {
  Reference& r = reference();
  for (auto _ : s) {
    auto v = quillance::orders::verify_sales_data(r.state->db);
    if (!v) s.SkipWithError(v.error().code.c_str());
  }
}
BENCHMARK(BM_VerifySalesData)->Unit(benchmark::kMillisecond);

// The measured time covers closing the previous state as well as opening the next.
void BM_OpenDataFolder(benchmark::State& s) {
  Reference& r = reference();
  for (auto _ : s) {
    r.state.reset();
    r.open();
  }
  // Runs after timing ends and leaves a token from the newly opened state for the benchmarks that
  // follow.
  r.sign_in();
}
BENCHMARK(BM_OpenDataFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void index_page(benchmark::State& s, const json& args) {
  Reference& r = reference();
  for (auto _ : s) {
    auto page = gw::handle_request(*r.state, r.token, "orders.index", args);
    if (!page) s.SkipWithError(page.error().code.c_str());
    benchmark::DoNotOptimize(page);
  }
}
void BM_OrdersIndexFirstPage(benchmark::State& s) { index_page(s, json::object()); }
void BM_OrdersIndexFirstPageByNumber(benchmark::State& s) { index_page(s, {{"sort", "number"}, {"descending", true}}); }
// Twenty of the 200 client names contain "Riad", so about a tenth of the seeded orders belong to
// such clients.
void BM_OrdersIndexSearch(benchmark::State& s) { index_page(s, {{"search", "riad"}}); }
BENCHMARK(BM_OrdersIndexFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersIndexFirstPageByNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersIndexSearch)->Unit(benchmark::kMillisecond);

// Walks through the seeded orders, drafts included, and wraps after the last, so the time is an
// average over many orders rather than one repeated read.
void BM_OrdersDetail(benchmark::State& s) {
  Reference& r = reference();
  std::size_t i = 0;
  for (auto _ : s) {
    auto detail = gw::handle_request(*r.state, r.token, "orders.detail", {{"id", r.order_ids[i++ % r.order_ids.size()]}});
    if (!detail) s.SkipWithError(detail.error().code.c_str());
    benchmark::DoNotOptimize(detail);
  }
}
BENCHMARK(BM_OrdersDetail)->Unit(benchmark::kMicrosecond);

// A draft can be confirmed once, so every iteration creates its own with the clock paused. The new
// orders stay in the shared folder; registering this benchmark last keeps them out of the others'
// figures.
void BM_OrdersConfirm(benchmark::State& s) {
  Reference& r = reference();
  json lines = json::array();
  for (int k = 0; k < kLinesPerOrder; ++k) {
    lines.push_back({{"item_type", "descriptive"}, {"description", "Pose"}, {"unit", "h"}, {"quantity_milli", 1000},
                     {"price_cents", 5000}, {"discount_bp", 0}, {"tax_bp", 2000}});
  }
  for (auto _ : s) {
    s.PauseTiming();
    // The date falls after every seeded one, since those stop at day 28 of a month.
    auto draft = gw::handle_request(*r.state, r.token, "orders.create",
                                    {{"request_id", core::new_id()}, {"client_id", r.data.clients[0]},
                                     {"date", "2026-12-30"}, {"lines", lines}});
    if (!draft) s.SkipWithError(draft.error().code.c_str());
    const std::string id = (*draft)["order"]["id"];
    s.ResumeTiming();
    // Expects revision 1, that of a draft nobody has changed since its creation.
    auto confirmed = gw::handle_request(*r.state, r.token, "orders.confirm",
                                        {{"request_id", core::new_id()}, {"id", id}, {"expected_revision", 1}});
    if (!confirmed) s.SkipWithError(confirmed.error().code.c_str());
  }
}
BENCHMARK(BM_OrdersConfirm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
