// Credit notes: what an invoice can still give back, the exact amounts of a partial credit, and
// the drafts and validation of the credit notes themselves. Amounts are prorated cumulatively:
// the k-th credit of a line gets amount(c + q) - amount(c), so however a line is credited, in
// one note or many, its credits add up to exactly the share of the quantity credited in all.
#include <set>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/dates.hpp"
#include "core/ids.hpp"
#include "core/int128.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "state/write_frame.hpp"

namespace quillance::commercial {

namespace {

// The two remaining_* columns are computed here and are not stored. Ordering by position makes a
// credit of everything that remains follow the order of the invoice's lines.
constexpr std::string_view kCreditableLines =
    "SELECT *,quantity_milli-credited_quantity_milli remaining_quantity_milli,total_cents-credited_total_cents "
    "remaining_total_cents FROM creditable_lines WHERE document_id=?1 ORDER BY position";
// The kind and status are part of the lookup, so an unknown id, a draft invoice and the id of a
// credit note all give no row, and save_credit answers each with INVALID_TRANSITION.
constexpr std::string_view kValidatedInvoice =
    "SELECT * FROM commercial_documents WHERE id=?1 AND kind='invoice' AND status='validated'";
// Matching the source invoice as well keeps a saved draft tied to its invoice: a credit_id sent
// with another invoice's id finds no row.
constexpr std::string_view kDraftOfInvoice =
    "SELECT * FROM commercial_documents WHERE id=?1 AND kind='credit' AND status='draft' AND source_invoice_id=?2";
// The number, client, snapshots and source invoice are left out on purpose of the query: they stay
// as kInsertCredit wrote them, however often the draft is saved again.
constexpr std::string_view kUpdateDraft =
    "UPDATE commercial_documents SET date=?1,reason=?2,notes=?3,conditions=?4,updated_at=CURRENT_TIMESTAMP WHERE "
    "id=?5";
constexpr std::string_view kDeleteCreditLines = "DELETE FROM commercial_document_lines WHERE document_id=?1";
constexpr std::string_view kInsertCredit =
    "INSERT INTO commercial_documents(id,kind,number,client_id,client_snapshot,company_snapshot,date,notes,"
    "conditions,created_by,source_invoice_id,reason) VALUES(?1,'credit',?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
// The parameter numbers are repeated by hand in insert_credit_lines, so a new column needs a
// change in both places.
constexpr std::string_view kInsertCreditLine =
    "INSERT INTO commercial_document_lines(id,document_id,position,item_id,description,quantity_milli,unit,"
    "price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents,source_line_id) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)";
constexpr std::string_view kDraftCredit =
    "SELECT * FROM commercial_documents WHERE id=?1 AND kind='credit' AND status='draft'";
// The order matters: validate_credit compares these rows by index with freshly computed lines.
constexpr std::string_view kStoredLines =
    "SELECT * FROM commercial_document_lines WHERE document_id=?1 ORDER BY position";
constexpr std::string_view kValidateCredit =
    "UPDATE commercial_documents SET status='validated',validated_at=CURRENT_TIMESTAMP,updated_at=CURRENT_TIMESTAMP "
    "WHERE id=?1";

// The limit also holds when the caller names no lines and the requests are built from what
// remains.
constexpr std::size_t kMaxRequests = 500;
constexpr const char* kCreditAmounts[] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};

// Quantities are in thousandths of a unit, so 1500 stands for one and a half.
struct CreditQuantity {
  std::string source_line_id;
  std::int64_t quantity_milli = 0;
};

std::optional<std::int64_t> int_of(const json& v) {
  auto r = core::strict_integer(v);
  return r ? std::optional<std::int64_t>(*r) : std::nullopt;
}

std::optional<std::int64_t> member_int(const json& row, const char* key) { return core::integer_member(row, key); }

// Accepts an object with both members, where further members are ignored, or an array of exactly
// two values, id first. Only the shape and type are checked here; a zero or negative quantity
// passes and is refused later by compute_credit_line with CREDIT_LIMIT.
core::Result<CreditQuantity> decode_credit_quantity(const json& v) {
  const json* id = nullptr;
  const json* q = nullptr;
  if (v.is_object()) {
    auto i = v.find("source_line_id");
    auto n = v.find("quantity_milli");
    if (i == v.end() || n == v.end()) return core::fail("INVALID_INPUT");
    id = &*i;
    q = &*n;
  } else if (v.is_array() && v.size() == 2) {
    id = &v[0];
    q = &v[1];
  } else {
    return core::fail("INVALID_INPUT");
  }
  // The type is tested before the conversion, so 1.5 and "1" are refused instead of being rounded
  // or parsed.
  if (!id->is_string() || !q->is_number_integer()) return core::fail("INVALID_INPUT");
  auto quantity = int_of(*q);
  if (!quantity) return core::fail("INVALID_INPUT");
  return CreditQuantity{id->get<std::string>(), *quantity};
}

// amount(k) = (A × k + ⌊Q/2⌋) div Q in 128 bits, truncating toward zero.
std::int64_t amount_at(std::int64_t a, std::int64_t k, std::int64_t q_all) {
  // The product can exceed 64 bits, hence the 128-bit type. Adding half of q_all before the
  // division rounds to the nearest cent for amounts that are not negative: 1000 cents over a
  // quantity of 3000 give 1001500 / 3000 = 333 at k = 1000 and 2001500 / 3000 = 667 at k = 2000.
  const core::i128 product = static_cast<core::i128>(a) * static_cast<core::i128>(k) + q_all / 2;
  // At k = q_all the added half is less than one divisor, so the result is exactly a. The divisor
  // must not be zero; compute_credit_line ensures that with its bounds test.
  return static_cast<std::int64_t>(product / q_all);
}

// Does not look at the invoice itself: an id with no creditable lines gives an empty array, not an
// error.
core::Result<json> read_creditable_lines(core::Connection& db, std::string_view invoice_id) {
  return core::query_json(db, kCreditableLines, {std::string(invoice_id)});
}

// Numbers the lines from 0 in array order and gives each a new id. The document must have no lines
// yet, or the old ones would stay beside the new; save_credit deletes them first when it replaces
// a draft.
core::Status insert_credit_lines(core::Connection& db, std::string_view credit_id, const json& lines) {
  std::int64_t position = 0;
  for (const json& line : lines) {
    // The statement is cached and reused, but the sixteen parameters are bound again for each
    // line, so no value carries over from the line before.
    auto st = db.prepare_cached(kInsertCreditLine);
    if (!st) return core::pass_db(st);
    // A member that is absent or not text is stored as NULL. The bound view points into the lines
    // array, which outlives the run of the statement.
    auto bind_text = [&](int at, const char* key) -> core::Status {
      const auto it = line.find(key);
      auto b = it != line.end() && it->is_string() ? st->bind(at, std::string_view(it->get_ref<const std::string&>()))
                                                   : st->bind_null(at);
      if (!b) return core::pass_db(b);
      return {};
    };
    // Unlike the texts, a number that is missing, unreadable or negative stops the insert with
    // INVALID_INPUT.
    auto bind_count = [&](int at, const char* key) -> core::Status {
      auto v = member_int(line, key);
      if (!v || *v < 0) return core::fail("INVALID_INPUT");
      if (auto b = st->bind(at, *v); !b) return core::pass_db(b);
      return {};
    };
    const std::string id = core::new_id();
    if (auto b = st->bind(1, std::string_view(id)); !b) return core::pass_db(b);
    if (auto b = st->bind(2, credit_id); !b) return core::pass_db(b);
    if (auto b = st->bind(3, position++); !b) return core::pass_db(b);
    for (auto [at, key] : {std::pair{4, "item_id"}, {5, "description"}, {7, "unit"}, {16, "source_line_id"}}) {
      if (auto s = bind_text(at, key); !s) return s;
    }
    for (auto [at, key] : {std::pair{6, "quantity_milli"}, {8, "price_cents"}, {9, "discount_bp"}, {10, "tax_bp"},
                           {11, "gross_cents"}, {12, "discount_cents"}, {13, "net_cents"}, {14, "tax_cents"},
                           {15, "total_cents"}}) {
      if (auto s = bind_count(at, key); !s) return s;
    }
    if (auto r = st->run(); !r) return core::pass_db(r);
  }
  return {};
}

// save_credit hands its arguments to run_write along with this rule, while validate_credit, under
// the next one, hands none.
constexpr state::WriteRule kSaveRule{"credits.save", state::WriteKind::FinancialRequest, "credit"};
constexpr state::WriteRule kValidateCreditRule{"credits.validate", state::WriteKind::Ledger, "credit"};

}  // namespace

// Prices quantity more units of a line of which credited are already given back. With a net of
// 1000 cents over 3000, credited 1000 and quantity 1000, the net is 667 - 333 = 334. Nothing is
// read from or written to the database, so the caller must supply a current credited value.
core::Result<json> compute_credit_line(const json& line, std::int64_t credited, std::int64_t quantity) {
  auto q_all = member_int(line, "quantity_milli");
  if (!q_all) return core::fail("INVALID_INPUT");
  std::int64_t upto = 0;
  // The overflow test must come before upto is compared. As upto is at least 1 here, passing also
  // proves q_all is at least 1, which amount_at needs as its divisor.
  if (quantity < 1 || credited < 0 || __builtin_add_overflow(credited, quantity, &upto) || upto > *q_all)
    return core::fail("CREDIT_LIMIT");
  std::int64_t share[3] = {};
  // Only these three are prorated; gross and total are sums of them, so gross less discount is the
  // net to the cent. Half of a line with net 1 and discount 1 gives 1 and 1, thus a gross of 2,
  // where prorating the gross of 2 would give 1.
  const char* prorated[] = {"net_cents", "discount_cents", "tax_cents"};
  for (int i = 0; i < 3; ++i) {
    auto a = member_int(line, prorated[i]);
    if (!a) return core::fail("INVALID_INPUT");
    share[i] = amount_at(*a, upto, *q_all) - amount_at(*a, credited, *q_all);
  }
  if (!line.is_object()) return core::fail("INVALID_INPUT");
  // The copy carries over price, rates, description, unit and item from the invoice line. Columns
  // of no use to a credit line come along too, and insert_credit_lines passes them over because it
  // binds by name.
  json out = line;
  out["source_line_id"] = line.contains("id") ? line["id"] : json(nullptr);
  out["quantity_milli"] = quantity;
  out["gross_cents"] = share[0] + share[1];
  out["discount_cents"] = share[1];
  out["net_cents"] = share[0];
  out["tax_cents"] = share[2];
  out["total_cents"] = share[0] + share[2];
  return out;
}

// The pricing shared by preview, save and validation. It only reads, and it prices against what is
// credited at the time of the call, so the same request can give other amounts later. Callers that
// need a validated invoice check that themselves.
core::Result<json> prepare_credit_lines(core::Connection& db, std::string_view invoice_id, const json& args) {
  auto creditable = read_creditable_lines(db, invoice_id);
  if (!creditable) return core::pass(creditable);
  std::vector<CreditQuantity> requests;
  const auto lines = args.is_object() ? args.find("lines") : args.end();
  // Absent or null lines mean everything that remains. An empty array is an explicit request for
  // nothing and ends in CREDIT_LIMIT below.
  if (!args.is_object() || lines == args.end() || lines->is_null()) {
    for (const json& line : *creditable) {
      // Lines already credited in full are skipped; asking for 0 of them would make
      // compute_credit_line refuse the whole note.
      auto remaining = member_int(line, "remaining_quantity_milli");
      if (remaining && *remaining > 0 && line["id"].is_string())
        requests.push_back({line["id"].get<std::string>(), *remaining});
    }
  } else if (lines->is_array()) {
    for (const json& v : *lines) {
      auto r = decode_credit_quantity(v);
      if (!r) return core::pass(r);
      requests.push_back(std::move(*r));
    }
  } else {
    return core::fail("INVALID_INPUT");
  }
  // An empty list here comes either from the caller or from an invoice with nothing left to
  // credit.
  if (requests.empty() || requests.size() > kMaxRequests) return core::fail("CREDIT_LIMIT");

  std::set<std::string> seen;
  json credit_lines = json::array();
  for (const auto& request : requests) {
    // Each request is priced from the stored credited quantity, which knows nothing of the other
    // requests. Two requests of 500 for one line would both get the share of the first 500, and
    // the limit would be tested for each alone.
    if (!seen.insert(request.source_line_id).second) return core::fail("CREDIT_LIMIT");
    const json* source = nullptr;
    // The search covers this invoice's lines only, so the id of a line elsewhere ends in
    // INVALID_SOURCE.
    for (const json& line : *creditable) {
      if (line["id"] == request.source_line_id) {
        source = &line;
        break;
      }
    }
    if (source == nullptr) return core::fail("INVALID_SOURCE");
    auto credited = member_int(*source, "credited_quantity_milli");
    if (!credited) return core::fail("INVALID_INPUT");
    auto line = compute_credit_line(*source, *credited, request.quantity_milli);
    if (!line) return core::pass(line);
    // The lines keep the order of the requests, not of the invoice; validate_credit relies on
    // this.
    credit_lines.push_back(std::move(*line));
  }
  return compute_totals(credit_lines);
}

// Creates a credit draft, or replaces one when credit_id is given. The arguments are checked
// before the write; what depends on stored data is checked inside it, next to the statements it
// protects.
core::Result<json> save_credit(state::AppState& state, const state::Actor& actor, const json& args) {
  auto& db = state.db;
  if (!args.is_object()) return core::fail("INVALID_INPUT");
  // An invoice_id that is not text is passed over and the invoice is then read from "id".
  const bool by_invoice_id = args.contains("invoice_id") && args["invoice_id"].is_string();
  auto invoice_id = core::required_text(args, by_invoice_id ? "invoice_id" : "id");
  if (!invoice_id) return core::pass(invoice_id);
  const bool replacing = args.contains("credit_id") && args["credit_id"].is_string();
  std::string date = core::today_text();
  // A missing, empty or non-text date falls back to today; any other text goes on to
  // parse_date_arg.
  if (auto d = args.find("date"); d != args.end() && d->is_string() && !d->get_ref<const std::string&>().empty())
    date = d->get<std::string>();
  if (auto d = core::parse_date_arg(date); !d) return core::pass(d);
  auto reason = core::required_text(args, "reason");
  if (!reason) return core::pass(reason);
  const std::string credit_id = replacing ? args["credit_id"].get<std::string>() : core::new_id();

  auto write = [&]() -> core::Result<state::Written> {
    auto invoice = core::query_json(db, kValidatedInvoice, {*invoice_id});
    if (!invoice) return core::pass(invoice);
    if (invoice->empty()) return core::fail("INVALID_TRANSITION");
    const json& inv = (*invoice)[0];
    // Dates written year first compare as text in calendar order. For an invoice of 2025-03-14, a
    // credit of that day is accepted and one of 2025-03-13 is refused.
    if (!inv["date"].is_string() || date < inv["date"].get_ref<const std::string&>()) return core::fail("INVALID_DATE");
    auto prepared = prepare_credit_lines(db, *invoice_id, args);
    if (!prepared) return core::pass(prepared);
    auto balance = validated_invoice(db, *invoice_id, core::today_text());
    if (!balance) return core::pass(balance);
    // The invoice was found just above, so its absence here is reported as a storage error and not
    // as bad input.
    if (!*balance) return std::unexpected(core::storage_error());
    auto total = member_int((*prepared)["totals"], "total_cents");
    auto left = member_int(**balance, "balance_cents");
    if (!total || !left) return std::unexpected(core::storage_error());
    // A credit equal to the balance is accepted; one cent more is refused.
    if (*total > *left) return core::fail("INVALID_CREDIT");

    if (replacing) {
      auto draft = core::query_json(db, kDraftOfInvoice, {credit_id, *invoice_id});
      if (!draft) return core::pass(draft);
      // No row means the id is unknown, the note is no longer a draft, or it belongs to another
      // invoice.
      if (draft->empty()) return core::fail("IMMUTABLE_RECORD");
      auto notes = core::read_text_arg(args, "notes");
      if (!notes) return core::pass(notes);
      auto conditions = core::read_text_arg(args, "conditions");
      if (!conditions) return core::pass(conditions);
      if (auto s = core::execute_texts(db, kUpdateDraft, {date, *reason, *notes, *conditions, credit_id}); !s) return core::pass(s);
      if (auto s = core::execute_texts(db, kDeleteCreditLines, {credit_id}); !s) return core::pass(s);
    } else {
      // Only a new note takes a number; a replaced draft keeps the one it has.
      auto number = allocate_document_number(db, "credit", date);
      if (!number) return core::pass(number);
      auto notes = core::read_text_arg(args, "notes");
      if (!notes) return core::pass(notes);
      auto conditions = core::read_text_arg(args, "conditions");
      if (!conditions) return core::pass(conditions);
      // The types are tested first because get_ref throws on a value that is not a string.
      for (const char* key : {"client_id", "client_snapshot", "company_snapshot"}) {
        if (!inv[key].is_string()) return std::unexpected(core::storage_error());
      }
      if (auto s = core::execute_texts(db, kInsertCredit,
                             {credit_id, *number, inv["client_id"].get_ref<const std::string&>(),
                              inv["client_snapshot"].get_ref<const std::string&>(),
                              inv["company_snapshot"].get_ref<const std::string&>(), date, *notes, *conditions, actor.id,
                              *invoice_id, *reason});
          !s) {
        return core::pass(s);
      }
    }
    // Both branches leave the note without lines at this point, the one by deleting them, the
    // other because its id is new.
    if (auto s = insert_credit_lines(db, credit_id, (*prepared)["lines"]); !s) return core::pass(s);
    return state::Written{credit_id,
                          {{replacing ? "CREDIT_DRAFT_UPDATED" : "CREDIT_CREATED", "credit", credit_id,
                            json{{"reason", *reason}, {"source_invoice_id", *invoice_id}}}},
                          {},
                          {}};
  };
  auto reply = [&](const std::string& id, bool) { return document_detail(db, actor, id); };
  return state::run_write(state, actor, kSaveRule, {.args = &args}, {write, reply, {}});
}

// Prices the stored quantities again and refuses the draft if an amount differs. A draft saved as
// the first third of 1000 cents holds 333; once another note has taken that share, the same
// quantity is worth 334 and the answer is CREDIT_CHANGED until the draft is saved again.
core::Result<json> validate_credit(state::AppState& state, const state::Actor& actor, std::string_view id) {
  auto& db = state.db;
  auto write = [&]() -> core::Result<state::Written> {
    auto draft = core::query_json(db, kDraftCredit, {std::string(id)});
    if (!draft) return core::pass(draft);
    if (draft->empty()) return core::fail("INVALID_TRANSITION");
    const json& row = (*draft)[0];
    auto reason = core::required_text(row, "reason");
    if (!reason) return core::pass(reason);
    if (!row["source_invoice_id"].is_string()) return core::fail("INVALID_SOURCE");
    const std::string invoice_id = row["source_invoice_id"].get<std::string>();
    auto stored = core::query_json(db, kStoredLines, {std::string(id)});
    if (!stored) return core::pass(stored);
    json requests = json::array();
    for (const json& line : *stored) {
      // The requests follow the stored order, so line i of the result belongs to stored line i. A
      // draft without lines sends an empty array, which is refused, and not an absent one, which
      // would credit everything.
      requests.push_back({{"source_line_id", line["source_line_id"]}, {"quantity_milli", line["quantity_milli"]}});
    }
    auto prepared = prepare_credit_lines(db, invoice_id, json{{"lines", requests}});
    if (!prepared) return core::pass(prepared);
    const json& fresh = (*prepared)["lines"];
    for (std::size_t i = 0; i < stored->size(); ++i) {
      for (const char* key : kCreditAmounts) {
        if ((*stored)[i][key] != fresh[i][key]) return core::fail("CREDIT_CHANGED");
      }
    }
    if (auto s = core::execute_texts(db, kValidateCredit, {id}); !s) return core::pass(s);
    const json total = (*prepared)["totals"]["total_cents"];
    const std::string credit_id(id);
    // Two audit entries are written, one on the credit note and one on the invoice, so the history
    // of either names the other.
    return state::Written{
        credit_id,
        {{"CREDIT_VALIDATED", "credit", credit_id,
          json{{"reason", *reason}, {"source_invoice_id", invoice_id}, {"total_cents", total}}},
         {"INVOICE_CREDITED", "invoice", invoice_id, json{{"credit_id", credit_id}, {"reason", *reason}}}},
        "credit",
        credit_id};
  };
  auto reply = [&](const std::string& credit_id, bool) { return document_detail(db, actor, credit_id); };
  return state::run_write(state, actor, kValidateCreditRule, {}, {write, reply, {}});
}

// ---- Handlers ---------------------------------------------------------------------------------

// "credits.prepare", "credits.preview", "credits.save": "credits.manage" then "invoices.view" are
// checked by the gateway; "credits.validate" needs "credits.manage" only.
core::Result<json> handle_credits_prepare(state::AppState& state, const state::Actor&, const json& args) {
  auto invoice_id = core::required_text(args, "invoice_id");
  if (!invoice_id) return core::pass(invoice_id);
  auto row = validated_invoice(state.db, *invoice_id, core::today_text());
  if (!row) return core::pass(row);
  if (!*row) return core::fail("INVALID_TRANSITION");
  auto lines = read_creditable_lines(state.db, *invoice_id);
  if (!lines) return core::pass(lines);
  return json{{"invoice", std::move(**row)}, {"lines", std::move(*lines)}};
}

core::Result<json> handle_credits_preview(state::AppState& state, const state::Actor&, const json& args) {
  auto invoice_id = core::required_text(args, "invoice_id");
  if (!invoice_id) return core::pass(invoice_id);
  // The arguments go through whole, so leaving out "lines" previews everything that remains. The
  // balance, date and reason are not looked at here, and a save of the same lines can still be
  // refused.
  return prepare_credit_lines(state.db, *invoice_id, args);
}

core::Result<json> handle_credits_save(state::AppState& state, const state::Actor& actor, const json& args) {
  return save_credit(state, actor, args);
}

core::Result<json> handle_credits_validate(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  return validate_credit(state, actor, *id);
}

}  // namespace quillance::commercial
