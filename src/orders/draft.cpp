// Orders drafted by hand: create, update and the live preview of their amounts.
#include "orders/draft.hpp"
#include "masterdata/masterdata.hpp"

#include "core/query.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/ids.hpp"
#include "core/int128.hpp"
#include "core/line_amounts.hpp"
#include "core/storage_error.hpp"
#include "orders/detail.hpp"
#include "orders/handlers.hpp"
#include "state/write_frame.hpp"

namespace quillance::orders {

namespace {

// Turns request arguments into a stored draft order, or into a priced preview that stores nothing.
// Both paths read and validate the arguments and then call price_order_draft, which checks the
// client and items and computes the amounts. For create and update, write_draft first settles the
// shape and fingerprint, then hands run_write two functions: one that checks, prices, takes
// snapshots and writes the order row before its lines, and one that builds the reply from the
// stored rows.
constexpr const char* kSelectItem = "SELECT type,reference FROM catalog_items WHERE id=?1 AND active=1";
constexpr const char* kSelectOrderState = "SELECT status,revision,source_quote_id FROM sales_orders WHERE id=?1";
constexpr const char* kLineExists = "SELECT EXISTS(SELECT 1 FROM sales_order_lines WHERE id=?1 AND order_id=?2)";
// The revision is raised by the statement itself, so an update accepted at revision 1 leaves the
// order at 2. The author and the id stay as they were inserted.
constexpr const char* kUpdateOrder =
    "UPDATE sales_orders SET client_id=?1,date=?2,expected_date=?3,notes=?4,conditions=?5,client_snapshot=?6,"
    "company_snapshot=?7,revision=revision+1,updated_at=CURRENT_TIMESTAMP WHERE id=?8";
constexpr const char* kDeleteLines = "DELETE FROM sales_order_lines WHERE order_id=?1";
constexpr const char* kInsertOrder =
    "INSERT INTO sales_orders(id,client_id,date,expected_date,revision,client_snapshot,company_snapshot,notes,"
    "conditions,created_by) VALUES(?1,?2,?3,?4,1,?5,?6,?7,?8,?9)";
constexpr const char* kInsertLine =
    "INSERT INTO sales_order_lines(id,order_id,position,item_id,item_type,reference_snapshot,description,unit,"
    "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)";

enum class Write { Create, Update };

core::SqlValue optional_value(const std::optional<std::string>& v) {
  return v ? core::SqlValue{*v} : core::SqlValue{core::SqlNull{}};
}

struct OrderState {
  std::string status;  // '' when not a text
  bool revision_is_int = false;
  std::int64_t revision = 0;
  bool hand_drafted = false;  // source_quote_id IS NULL
};

// An empty optional means that no such order exists, while an error means that the query failed.
// The column types are kept apart from the values because SQLite would convert a mismatched value
// on reading: a status that is not text stays '' and so can't equal "draft".
core::Result<std::optional<OrderState>> load_order_state(core::Connection& db, std::string_view id) {
  auto st = db.prepare_cached(kSelectOrderState);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::optional<OrderState>();
  OrderState s;
  if (st->column_type(0) == SQLITE_TEXT) s.status = st->column_text(0);
  s.revision_is_int = st->column_type(1) == SQLITE_INTEGER;
  s.revision = st->column_int64(1);
  s.hand_drafted = st->column_type(2) == SQLITE_NULL;
  return std::optional<OrderState>(s);
}

core::Result<bool> order_line_exists(core::Connection& db, std::string_view line_id, std::string_view order_id) {
  auto st = db.prepare_cached(kLineExists);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, line_id); !b) return core::pass_db(b);
  if (auto b = st->bind(2, order_id); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  // SELECT EXISTS yields one row whether or not the line is there, so having no row is a storage
  // error and not a "no".
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0) == 1;
}

// The checks of an update inside its transaction: a hand-drafted draft at the expected revision,
// and every kept line id one of its own lines.
core::Status check_update(core::Connection& db, const Draft& draft) {
  // The order of the tests decides the answer when several apply: a confirmed order gives
  // IMMUTABLE_RECORD even if the expected revision is stale too. checked_draft has already made
  // sure that the id and the expected revision are present, so both are dereferenced directly.
  auto state = load_order_state(db, *draft.id);
  if (!state) return core::pass(state);
  if (!*state) return core::fail("NOT_FOUND");
  if ((*state)->status != "draft" || !(*state)->hand_drafted) return core::fail("IMMUTABLE_RECORD");
  if (!(*state)->revision_is_int || (*state)->revision != *draft.expected_revision) return core::fail("REVISION_CONFLICT");
  // This has to run before write_order_row, which deletes the order's lines and with them the rows
  // looked up here. Lines without an id are new and get one in write_lines.
  for (const DraftLine& line : draft.lines) {
    if (!line.id) continue;
    auto exists = order_line_exists(db, *line.id, *draft.id);
    if (!exists) return core::pass(exists);
    if (!*exists) return core::fail("INVALID_REFERENCE");
  }
  return {};
}

core::Status write_order_row(core::Connection& db, Write kind, const Draft& d, const std::string& order_id,
                             const std::string& client, const std::string& company, const state::Actor& actor) {
  if (kind == Write::Update) {
    if (auto s = core::execute(db, kUpdateOrder,
                     {d.client_id, d.date, optional_value(d.expected_date), d.notes, d.conditions, client, company, order_id});
        !s) {
      return s;
    }
    // The lines are replaced as a whole: all are deleted here and write_lines inserts the draft's
    // own. Kept lines return under their old ids, and lines the draft leaves out are gone.
    // Deleting first also keeps a kept id from colliding with its old row.
    return core::execute(db, kDeleteLines, {order_id});
  }
  return core::execute(db, kInsertOrder,
             {order_id, d.client_id, d.date, optional_value(d.expected_date), client, company, d.notes, d.conditions,
              actor.id});
}

// The index i ties together the draft line, its amounts and its reference, so the priced draft
// must come from this same draft. The index is also stored as the position, which makes positions
// run from 0 in the order of the request.
core::Status write_lines(core::Connection& db, const Draft& d, const PricedDraft& priced, const std::string& order_id) {
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const DraftLine& l = d.lines[i];
    const json& a = priced.priced["lines"][i];
    if (auto s = core::execute(db, kInsertLine,
                     {l.id ? *l.id : core::new_id(), order_id, static_cast<std::int64_t>(i), optional_value(l.item_id),
                      l.item_type, priced.references[i], l.description, l.unit, l.quantity_milli, l.price_cents,
                      l.discount_bp, l.tax_bp, a["gross_cents"].get<std::int64_t>(),
                      a["discount_cents"].get<std::int64_t>(), a["net_cents"].get<std::int64_t>(),
                      a["tax_cents"].get<std::int64_t>(), a["total_cents"].get<std::int64_t>()});
        !s) {
      return s;
    }
  }
  return {};
}

// Reading, checks and the fingerprint, all before any transaction.
core::Result<Draft> checked_draft(const json& args, Write kind) {
  auto read = read_draft(args);
  if (!read) return core::pass(read);
  auto draft = validate_order_draft(std::move(*read));
  if (!draft) return core::pass(draft);
  // An update must name the order and the revision it was based on. A create must name neither,
  // nor any line id, since those ids are generated here. The preview doesn't pass through this
  // function and accepts either form.
  if (kind == Write::Update) {
    if (!draft->id || !draft->expected_revision) return core::fail("INVALID_INPUT");
  } else {
    if (draft->id || draft->expected_revision) return core::fail("INVALID_INPUT");
    for (const DraftLine& line : draft->lines) {
      if (line.id) return core::fail("INVALID_INPUT");
    }
  }
  return draft;
}

core::Result<json> write_draft(state::AppState& state, const state::Actor& actor, const json& args, Write kind) {
  static constexpr state::WriteRule kCreate{"orders.create", state::WriteKind::SalesRequest, "order"};
  static constexpr state::WriteRule kUpdate{"orders.update", state::WriteKind::SalesRequest, "order"};
  auto draft = checked_draft(args, kind);
  if (!draft) return core::pass(draft);
  // The fingerprint is taken from the validated draft and not from the raw arguments, so
  // differences that validation removes don't count: notes of "Urgent" with or without trailing
  // spaces are the same request.
  const std::string fingerprint = request_fingerprint(serialize_order_draft(*draft));

  core::Connection& db = state.db;
  // An error returned from here ends the write. The state check comes first so that an order that
  // can't be changed is refused before pricing, and the amounts and snapshots must exist before
  // the rows that hold them are written.
  auto write = [&]() -> core::Result<state::Written> {
    const std::string order_id = kind == Write::Update ? *draft->id : core::new_id();
    if (kind == Write::Update) {
      if (auto s = check_update(db, *draft); !s) return core::pass(s);
    }
    auto priced = price_order_draft(db, *draft);
    if (!priced) return core::pass(priced);
    // Both snapshots are taken again on each write, updates included, so a draft follows the
    // client's current data up to its last update.
    auto client = masterdata::client_snapshot(db, draft->client_id);
    if (!client) return core::pass(client);
    auto company = masterdata::take_company_snapshot(db);
    if (!company) return core::pass(company);
    if (auto s = write_order_row(db, kind, *draft, order_id, *client, *company, actor); !s) return core::pass(s);
    if (auto s = write_lines(db, *draft, *priced, order_id); !s) return core::pass(s);
    const char* action = kind == Write::Create ? "ORDER_DRAFT_CREATED" : "ORDER_DRAFT_UPDATED";
    const json context = {{"line_count", draft->lines.size()}};
    return state::Written{order_id, {{action, "order", order_id, context}}, {}, {}};
  };
  auto reply = [&](const std::string& id, bool replayed) { return order_write_reply(db, id, replayed); };
  return state::run_write(state, actor, kind == Write::Create ? kCreate : kUpdate,
                          {.request_id = draft->request_id, .fingerprint = fingerprint}, {write, reply, {}});
}

}  // namespace

core::Result<PricedDraft> price_order_draft(core::Connection& db, const Draft& draft) {
  if (auto s = core::require_active(db, core::ActiveTable::Clients, draft.client_id); !s) return core::pass(s);
  PricedDraft out;
  out.priced = json{{"lines", json::array()}};
  // The sums are 128 bits wide so that adding the 64-bit line amounts can't overflow before the
  // limit is tested. Slots follow the order of the values array: 0 is the gross and 4 the total,
  // which the limit test relies on.
  core::i128 sums[5] = {0, 0, 0, 0, 0};
  for (const DraftLine& line : draft.lines) {
    std::string reference;
    if (line.item_id) {
      auto st = db.prepare_cached(kSelectItem);
      if (!st) return core::pass_db(st);
      if (auto b = st->bind(1, std::string_view(*line.item_id)); !b) return core::pass_db(b);
      auto row = st->step();
      if (!row) return core::pass_db(row);
      // No row means that the item is unknown or inactive, because the query filters on active=1;
      // both get the same code.
      if (!*row) return core::fail("INVALID_REFERENCE");
      if (st->column_type(0) != SQLITE_TEXT || st->column_text(0) != line.item_type) return core::fail("INVALID_REFERENCE");
      reference = st->column_text(1);
    }
    auto a = core::compute_line_amounts(copy_draft_line(line));
    if (!a) return core::pass(a);
    const std::int64_t values[5] = {a->gross_cents, a->discount_cents, a->net_cents, a->tax_cents, a->total_cents};
    for (int k = 0; k < 5; ++k) sums[k] += values[k];
    out.priced["lines"].push_back(json{{"gross_cents", a->gross_cents},
                                       {"discount_cents", a->discount_cents},
                                       {"net_cents", a->net_cents},
                                       {"tax_cents", a->tax_cents},
                                       {"total_cents", a->total_cents}});
    out.references.push_back(std::move(reference));
  }
  // The gross and the total are both tested because tax can lift the total above the gross: a
  // gross sum of 900,000,000,000 cents taxed at 20% gives 1,080,000,000,000, over the limit of
  // 10^12.
  if (sums[0] > core::kAmountLimitCents || sums[4] > core::kAmountLimitCents) return core::fail("AMOUNT_LIMIT");
  // Every sum is now at most 500 × 10^12 (the gross bounds the others), so it fits in 64 bits.
  out.priced["totals"] = json{{"gross_cents", static_cast<std::int64_t>(sums[0])},
                              {"discount_cents", static_cast<std::int64_t>(sums[1])},
                              {"net_cents", static_cast<std::int64_t>(sums[2])},
                              {"tax_cents", static_cast<std::int64_t>(sums[3])},
                              {"total_cents", static_cast<std::int64_t>(sums[4])}};
  return out;
}

core::Result<json> order_create(state::AppState& state, const state::Actor& actor, const json& args) {
  return write_draft(state, actor, args, Write::Create);
}

core::Result<json> order_update(state::AppState& state, const state::Actor& actor, const json& args) {
  return write_draft(state, actor, args, Write::Update);
}

// This calls the pricing directly and not through run_write, so no request is recorded and sending
// the same request id again simply prices the draft again.
core::Result<json> order_preview(state::AppState& state, const state::Actor& /*actor*/, const json& args) {
  auto read = read_draft(args);
  if (!read) return core::pass(read);
  auto draft = validate_order_draft(std::move(*read));
  if (!draft) return core::pass(draft);
  auto priced = price_order_draft(state.db, *draft);
  if (!priced) return core::pass(priced);
  // Only the amounts are returned; the references are dropped. The explicit move is needed because
  // a member of a local object is not moved implicitly on return.
  return std::move(priced->priced);
}

}  // namespace quillance::orders
