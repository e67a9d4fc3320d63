// The consistency check's quick road. The one-key queries build a JSON object for every row and
// the check compares members by name; on a file of years that bookkeeping, not SQLite, was most
// of the check's time. Here the rows of a slice of batches are read into fixed arrays of typed
// cells, and the same steps run on them. Whatever the reference road would do differently (a
// value it reads another way or refuses, two rows where it takes the first) makes the rows of
// that key doubtful, and a batch that meets a doubt or a failure is left to the reference road.
#include "delivery_invoices/ledger_pass.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dates.hpp"
#include "core/line_amounts.hpp"
#include "core/query.hpp"
#include "core/requests.hpp"
#include "core/storage_error.hpp"
#include "core/utf8.hpp"
#include "database/change_scope.hpp"
#include "recovery/canonical_json.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

std::atomic<std::uint64_t> rechecked{0};

// A cell as the reference road's JSON holds it: null (NULL and BLOB), an integer within the
// range JSON keeps exact, or well-formed UTF-8 text.
struct Cell {
  enum Kind : std::uint8_t { Null, Int, Text };
  Kind kind = Null;
  std::int64_t i = 0;
  std::string t;

  bool is_text() const { return kind == Text; }
  bool text_is(std::string_view v) const { return kind == Text && t == v; }
  bool operator==(const Cell& o) const {
    return kind == o.kind && (kind == Null || (kind == Int ? i == o.i : t == o.t));
  }
};

const Cell kNullCell{};

// The cell equals the JSON value, as the reference compares a row member with a batch member.
bool same(const Cell& c, const json& j) {
  switch (c.kind) {
    case Cell::Null: return j.is_null();
    case Cell::Int: return j.is_number_integer() && j.get<std::int64_t>() == c.i;
    case Cell::Text: return j.is_string() && j.get_ref<const std::string&>() == c.t;
  }
  return false;
}

bool text_is(const json& row, std::string_view key, std::string_view value) {
  const std::string* t = text_member(row, key);
  return t != nullptr && *t == value;
}

bool is_utf8(std::string_view s) {
  unsigned char high = 0;
  for (char c : s) high |= static_cast<unsigned char>(c);
  return high < 0x80 || recovery::is_valid_utf8_fast(s);
}

// False for a value the reference reads another way (a large integer as text, repaired text) or
// refuses (a floating-point number).
bool read_cell(sqlite3_stmt* st, int i, Cell& c) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(st, i);
      if (v < -core::kMaxJsonSafeInteger || v > core::kMaxJsonSafeInteger) return false;
      c.kind = Cell::Int;
      c.i = v;
      return true;
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      c.t.assign(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
      c.kind = Cell::Text;
      return is_utf8(c.t);
    }
    case SQLITE_FLOAT: return false;
    default:
      c.kind = Cell::Null;
      c.t.clear();
      return true;
  }
}

template <std::size_t N>
using Fields = std::array<Cell, N>;

template <std::size_t N>
struct Group {
  std::vector<Fields<N>> rows;
  bool doubtful = false;
};

template <std::size_t N>
using Groups = std::unordered_map<std::string, Group<N>>;

// The rows of a key, an empty list for a key without rows, nullptr for a doubtful key.
template <std::size_t N>
const std::vector<Fields<N>>* many(const Groups<N>& groups, const std::string& key) {
  static const std::vector<Fields<N>> none;
  auto it = groups.find(key);
  if (it == groups.end()) return &none;
  return it->second.doubtful ? nullptr : &it->second.rows;
}

// The one row of a key, with `found` false for a key without a row; nullptr with `found` true
// for a doubtful key or one with two rows, where the reference takes whichever comes first.
template <std::size_t N>
const Fields<N>* one(const Groups<N>& groups, const std::string& key, bool& found) {
  auto it = groups.find(key);
  found = it != groups.end();
  if (!found || it->second.doubtful || it->second.rows.size() != 1) return nullptr;
  return &it->second.rows.front();
}

// Runs a read-ahead query whose first column is the key its rows are found by, keeping the
// columns `wanted` of every row. When a name comes twice the last column counts, as it does in
// the reference's row objects. Every other column is looked at only for a value that would make
// the reference's query fail.
template <std::size_t N>
core::Status scan(core::Connection& db, std::string_view sql, const std::string& keys,
                  const std::array<std::string_view, N>& wanted, Groups<N>& into) {
  auto st = db.prepare(sql);
  if (!st) return core::pass_db(st);
  const int columns = st->column_count();
  std::vector<int> slot(static_cast<std::size_t>(columns), -1);
  std::array<int, N> column_of{};
  column_of.fill(-1);
  for (int c = 1; c < columns; ++c) {
    const std::string name = st->column_name(c);
    for (std::size_t w = 0; w < N; ++w) {
      if (wanted[w] == name) column_of[w] = c;
    }
  }
  for (std::size_t w = 0; w < N; ++w) {
    if (column_of[w] < 0) return core::fail("STORAGE_ERROR");
    slot[static_cast<std::size_t>(column_of[w])] = static_cast<int>(w);
  }
  sqlite3_stmt* raw = st->get();
  if (sqlite3_bind_parameter_count(raw) > 0) {
    if (auto b = st->bind_all({keys}); !b) return core::pass_db(b);
  }
  Fields<N> fields;
  Cell key;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    // A key that is no text is found by no text parameter.
    if (sqlite3_column_type(raw, 0) != SQLITE_TEXT) continue;
    bool clean = read_cell(raw, 0, key);
    // A key that is not well-formed UTF-8 is found under its repaired text, doubtful.
    if (!clean) key.t = core::sanitize_utf8(key.t);
    for (int c = 1; c < columns && clean; ++c) {
      const int w = slot[static_cast<std::size_t>(c)];
      if (w >= 0) {
        clean = read_cell(raw, c, fields[static_cast<std::size_t>(w)]);
      } else if (sqlite3_column_type(raw, c) == SQLITE_FLOAT) {
        clean = false;
      }
    }
    Group<N>& group = into[key.t];
    if (group.doubtful) continue;
    if (!clean) {
      group.doubtful = true;
      group.rows.clear();
      continue;
    }
    group.rows.push_back(fields);
  }
}

core::Status scan_keys(core::Connection& db, std::string_view sql, const std::string& keys,
                       std::unordered_set<std::string>& into) {
  auto st = db.prepare(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all({keys}); !b) return core::pass_db(b);
  Cell key;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    if (sqlite3_column_type(st->get(), 0) == SQLITE_TEXT && read_cell(st->get(), 0, key)) into.insert(key.t);
  }
}

// The queries, each keyed like the reference's one-key query of its table and selecting what
// that query selects.
constexpr std::string_view kRequestsOf =
    "SELECT entity_id,* FROM financial_requests WHERE entity_id IN(SELECT value FROM json_each(?1)) AND operation "
    "LIKE 'delivery_invoices.%' ORDER BY rowid";
constexpr std::string_view kValidationsOf =
    "SELECT invoice_id,* FROM delivery_invoice_validations WHERE invoice_id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kLinksOf =
    "SELECT batch_id,* FROM invoice_delivery_links WHERE batch_id IN(SELECT value FROM json_each(?1)) ORDER BY "
    "batch_id,position";
constexpr std::string_view kNotesOf = "SELECT id,* FROM delivery_notes WHERE id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kOrdersOf = "SELECT id,* FROM sales_orders WHERE id IN(SELECT value FROM json_each(?1))";
// A note's lines priced from their order lines, each with its order line's whole row: the row
// the cumulative rounding reads by the line's order line id, found here through the same join.
// Where a name comes twice the later column is the one kept.
constexpr std::string_view kNoteLinesOf =
    "SELECT d.delivery_id,s.*,s.quantity_milli ordered_quantity,d.id delivery_line_id,d.delivery_id,d.order_id,"
    "d.order_line_id,d.quantity_milli,s.item_id,s.description,s.unit,s.price_cents,s.discount_bp,s.tax_bp FROM "
    "delivery_note_lines d JOIN sales_order_lines s ON s.id=d.order_line_id AND s.order_id=d.order_id WHERE "
    "d.delivery_id IN(SELECT value FROM json_each(?1)) ORDER BY d.delivery_id,d.position";
constexpr std::string_view kCumulativeOf =
    "SELECT invoice_id FROM delivery_rounding_policies WHERE policy='cumulative-v1' AND invoice_id IN(SELECT value "
    "FROM json_each(?1))";
// An invoice's allocations. The reference joins each to its line and the line's link, which the
// lines read below already hold: they are matched there, and an allocation whose line is not
// among its invoice's lines leaves the batch to the reference.
constexpr std::string_view kAllocationsOf =
    "SELECT invoice_id,invoice_line_id,previous FROM delivery_rounding_allocations WHERE invoice_id IN(SELECT value "
    "FROM json_each(?1))";
constexpr std::string_view kInvoicesOf =
    "SELECT id,* FROM commercial_documents WHERE id IN(SELECT value FROM json_each(?1))";
constexpr std::string_view kMappingsOf =
    "SELECT batch_id,delivery_line_id,invoice_line_id FROM invoice_delivery_line_links WHERE batch_id IN(SELECT "
    "value FROM json_each(?1)) ORDER BY batch_id,delivery_line_id";
constexpr std::string_view kLinesOf =
    "SELECT i.document_id,i.*,m.delivery_line_id,m.delivery_id,m.order_id,m.order_line_id FROM "
    "commercial_document_lines i LEFT JOIN invoice_delivery_line_links m ON m.invoice_line_id=i.id WHERE "
    "i.document_id IN(SELECT value FROM json_each(?1)) ORDER BY i.document_id,i.position";
constexpr std::string_view kClaimsOf =
    "SELECT batch_id,delivery_id,claimed_by,claimed_at FROM active_delivery_claims WHERE batch_id IN(SELECT value "
    "FROM json_each(?1)) ORDER BY batch_id,delivery_id";
// Each cumulative order line with a claimed line: the sums claimed_line_totals gives and its own
// row (all null when it has none). `lowest` is the smallest amount summed: with no negative amount
// the sums cannot overflow in one order of the rows and not in another. A link without its
// invoice line adds nothing to the sums, as in claimed_line_totals, but still lists its order
// line, as the check's listing does (and leaves `lowest` null when it is alone). The claims lead:
// only claimed links are looked up, by the claim's batch, instead of every link of the file.
constexpr std::string_view kClaimedCumulativeLines =
    "SELECT s.order_line_id,s.claimed_quantity,s.claimed_gross,s.claimed_discount,s.claimed_net,s.claimed_tax,"
    "s.claimed_total,s.lowest,o.* FROM(SELECT m.order_line_id,coalesce(sum(i.quantity_milli),0) claimed_quantity,"
    "coalesce(sum(i.gross_cents),0) claimed_gross,coalesce(sum(i.discount_cents),0) claimed_discount,"
    "coalesce(sum(i.net_cents),0) claimed_net,coalesce(sum(i.tax_cents),0) claimed_tax,coalesce(sum(i.total_cents),0) "
    "claimed_total,min(min(i.quantity_milli,i.gross_cents,i.discount_cents,i.net_cents,i.tax_cents,i.total_cents)) "
    "lowest,max(p.policy IS 'cumulative-v1') cumulative FROM active_delivery_claims a CROSS JOIN "
    "invoice_delivery_line_links m ON a.delivery_id=m.delivery_id AND a.batch_id=m.batch_id LEFT JOIN "
    "commercial_document_lines i ON i.id=m.invoice_line_id LEFT JOIN delivery_rounding_policies p ON "
    "p.invoice_id=m.invoice_id GROUP BY m.order_line_id) s LEFT JOIN sales_order_lines o ON o.id=s.order_line_id "
    "WHERE s.cumulative";
constexpr std::string_view kReversedOf =
    "SELECT delivery_id FROM delivery_reversals WHERE delivery_id IN(SELECT value FROM json_each(?1))";

// The columns kept of each table, and their places.
constexpr std::array<std::string_view, 4> kRequestColumns = {"request_id", "operation", "fingerprint", "actor_id"};
enum { RqId, RqOperation, RqFingerprint, RqActor };
constexpr std::array<std::string_view, 7> kValidationColumns = {
    "batch_id", "order_id", "source_digest", "actor_id", "request_id", "from_revision", "validated_at"};
enum { VaBatch, VaOrder, VaDigest, VaActor, VaRequest, VaFromRevision, VaAt };
constexpr std::array<std::string_view, 2> kLinkColumns = {"position", "delivery_id"};
enum { LkPosition, LkNote };
// The summary members in the order the digest writes them (its keys sorted), after the note's
// own columns.
constexpr std::array<std::string_view, 11> kNoteColumns = {
    "status",        "order_id",           "client_snapshot", "company_snapshot", "date", "notes", "number",
    "received_date", "recipient_capacity", "recipient_name",  "recipient_reference"};
enum { NtStatus, NtOrder, NtClientSnapshot, NtCompanySnapshot, NtSummaryFirst };
constexpr std::array<std::string_view, 4> kOrderColumns = {"status", "client_id", "client_snapshot",
                                                           "company_snapshot"};
enum { OrStatus, OrClient, OrClientSnapshot, OrCompanySnapshot };
// The line members a rebuilt line carries besides its amounts, as the note line query names them.
constexpr std::array<std::string_view, 12> kNoteLineColumns = {
    "delivery_line_id", "delivery_id", "order_id",    "order_line_id", "quantity_milli", "item_id",
    "description",      "unit",        "price_cents", "discount_bp",   "tax_bp",         "ordered_quantity"};
enum {
  NlLine,
  NlNote,
  NlOrder,
  NlOrderLine,
  NlQuantity,
  NlItem,
  NlDescription,
  NlUnit,
  NlPrice,
  NlDiscount,
  NlTax,
  NlOrdered
};
// An order line's columns, in the order the claimed lines' query gives them.
enum { OlItem, OlDescription, OlQuantity, OlUnit, OlPrice, OlDiscount, OlTax };
constexpr std::array<std::string_view, 2> kAllocationColumns = {"invoice_line_id", "previous"};
enum { AlLine, AlPrevious };
// The digest's header columns in the order it writes them, then the invoice's other members.
constexpr std::array<std::string_view, 19> kInvoiceColumns = {
    "client_id", "client_snapshot", "company_snapshot", "conditions", "created_at", "created_by", "currency",
    "date",      "due_date",        "id",               "kind",       "notes",      "number",     "reason",
    "source_devis_id", "source_invoice_id", "status", "validated_at", "updated_at"};
enum {
  InClient = 0,
  InClientSnapshot = 1,
  InCompanySnapshot = 2,
  InKind = 10,
  InSourceDevis = 14,
  InSourceInvoice = 15,
  InHeaderEnd = 16,
  InStatus = 16,
  InValidatedAt = 17,
  InUpdatedAt = 18
};
constexpr std::array<std::string_view, 2> kMappingColumns = {"delivery_line_id", "invoice_line_id"};
enum { MpDeliveryLine, MpInvoiceLine };
// The compared members of a stored line, in the order of the rebuilt line's cells, then its
// amounts, position and source line.
constexpr std::array<std::string_view, 19> kLineColumns = {
    "delivery_line_id", "delivery_id", "order_id",    "order_line_id", "quantity_milli", "item_id",
    "description",      "unit",        "price_cents", "discount_bp",   "tax_bp",         "gross_cents",
    "discount_cents",   "net_cents",   "tax_cents",   "total_cents",   "position",       "source_line_id",
    "id"};
enum { LnAmounts = 11, LnPosition = 16, LnSourceLine = 17, LnId = 18 };
constexpr std::array<std::string_view, 3> kClaimColumns = {"delivery_id", "claimed_by", "claimed_at"};
enum { ClNote, ClBy, ClAt };
// The claimed sums, then the order line's columns (Ol… from SmOrderLine).
constexpr std::array<std::string_view, 14> kClaimedColumns = {
    "claimed_quantity", "claimed_gross", "claimed_discount", "claimed_net", "claimed_tax",
    "claimed_total",    "lowest",        "item_id",          "description", "quantity_milli",
    "unit",             "price_cents",   "discount_bp",      "tax_bp"};
enum { SmQuantity, SmAmounts, SmLowest = 6, SmOrderLine = 7 };

template <std::size_t N>
std::set<std::string> texts_of(const Groups<N>& groups, std::size_t member) {
  std::set<std::string> out;
  for (const auto& [key, group] : groups) {
    for (const Fields<N>& row : group.rows) {
      if (row[member].is_text()) out.insert(row[member].t);
    }
  }
  return out;
}

using Amounts = std::array<std::int64_t, 5>;  // gross, discount, net, tax, total

// What was invoiced of an order line before an allocated line: the canonical text the allocation
// stores, {"discount_cents":…,"gross_cents":…,"net_cents":…,"quantity_milli":…,"tax_cents":…,
// "total_cents":…}. A text in any other form is doubtful: its parse may write back otherwise.
struct Previous {
  std::int64_t quantity = 0;
  Amounts amounts{};
};

bool read_canonical_integer(std::string_view& text, std::int64_t& out) {
  std::size_t n = 0;
  if (n < text.size() && text[n] == '-') ++n;
  const std::size_t digits_from = n;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  const std::size_t digits = n - digits_from;
  if (digits == 0 || digits > 15) return false;
  if (text[digits_from] == '0' && (digits > 1 || digits_from > 0)) return false;  // no leading zero, no -0
  auto [end, ec] = std::from_chars(text.data(), text.data() + n, out);
  if (ec != std::errc{} || end != text.data() + n) return false;
  text.remove_prefix(n);
  return true;
}

bool take(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

bool read_previous(std::string_view text, Previous& out) {
  std::int64_t* order[6] = {&out.amounts[1], &out.amounts[0], &out.amounts[2], &out.quantity, &out.amounts[3],
                            &out.amounts[4]};
  constexpr std::string_view keys[6] = {"{\"discount_cents\":", ",\"gross_cents\":", ",\"net_cents\":",
                                        ",\"quantity_milli\":", ",\"tax_cents\":",  ",\"total_cents\":"};
  for (int k = 0; k < 6; ++k) {
    if (!take(text, keys[k]) || !read_canonical_integer(text, *order[k])) return false;
  }
  return take(text, "}") && text.empty();
}

// A line's fields as the line decoder takes them: an optional item, texts and integers.
bool decodable(const Cell& item, const Cell& description, const Cell& quantity, const Cell& unit, const Cell& price,
               const Cell& discount, const Cell& tax) {
  return (item.kind == Cell::Null || item.is_text()) && description.is_text() && quantity.kind == Cell::Int &&
         unit.is_text() && price.kind == Cell::Int && discount.kind == Cell::Int && tax.kind == Cell::Int;
}

// An order line's share of the amounts of everything invoiced of it up to this line, from the
// order line's columns that come with its note line.
bool allocate(const Fields<12>& l, const Previous& previous, std::int64_t quantity, Amounts& share) {
  if (quantity <= 0 || previous.quantity < 0) return false;
  std::int64_t cumulative = 0;
  if (__builtin_add_overflow(previous.quantity, quantity, &cumulative)) return false;
  if (!decodable(l[NlItem], l[NlDescription], l[NlOrdered], l[NlUnit], l[NlPrice], l[NlDiscount], l[NlTax]))
    return false;
  if (cumulative > l[NlOrdered].i) return false;
  auto whole = core::compute_line_amounts(
      {l[NlDescription].t, cumulative, l[NlUnit].t, l[NlPrice].i, l[NlDiscount].i, l[NlTax].i});
  if (!whole) return false;
  const Amounts all = {whole->gross_cents, whole->discount_cents, whole->net_cents, whole->tax_cents,
                       whole->total_cents};
  for (std::size_t k = 0; k < 5; ++k) {
    if (previous.amounts[k] < 0 || __builtin_sub_overflow(all[k], previous.amounts[k], &share[k]) || share[k] < 0)
      return false;
  }
  std::int64_t with_tax = 0;
  return share[0] - share[1] == share[2] && !__builtin_add_overflow(share[2], share[3], &with_tax) &&
         with_tax == share[4];
}

// A rebuilt invoice line: its note line, its amounts and, under the cumulative rounding, the
// stored text of what came before it.
struct Rebuilt {
  const Fields<12>* note_line = nullptr;
  Amounts amounts{};
  std::string_view previous;
};

// Texts as the digest's JSON writes them: the recovery records' writer escapes exactly what it
// escapes, and every text here is well-formed UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  recovery::CanonicalWriter(out).string_unchecked(text);
}

void append_cell(std::string& out, const Cell& c) {
  switch (c.kind) {
    case Cell::Null: out += "null"; break;
    case Cell::Int: recovery::CanonicalWriter(out).integer(c.i); break;
    case Cell::Text: append_json_string(out, c.t); break;
  }
}

void append_member(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

// The text the source digest hashes, as source_digest_of writes it: {header, mapping, source}
// with every object's keys in ascending order.
std::string digest_text(const Fields<19>& invoice, const std::vector<Fields<2>>& mapping, const Fields<4>& order,
                        const std::string& order_id, const std::vector<const std::string*>& notes,
                        const std::vector<const Fields<11>*>& note_rows, const std::vector<Rebuilt>& lines) {
  std::string out;
  out.reserve(4096);
  out += "{\"header\":{";
  for (std::size_t c = 0; c < InHeaderEnd; ++c) {
    append_member(out, kInvoiceColumns[c], c == 0);
    append_cell(out, invoice[c]);
  }
  out += "},\"mapping\":[";
  for (std::size_t m = 0; m < mapping.size(); ++m) {
    if (m > 0) out += ',';
    out += "{\"delivery_line_id\":";
    append_cell(out, mapping[m][MpDeliveryLine]);
    out += ",\"invoice_line_id\":";
    append_cell(out, mapping[m][MpInvoiceLine]);
    out += '}';
  }
  out += "],\"source\":{\"client_id\":";
  append_cell(out, order[OrClient]);
  out += ",\"client_snapshot\":";
  append_cell(out, order[OrClientSnapshot]);
  out += ",\"company_snapshot\":";
  append_cell(out, order[OrCompanySnapshot]);
  out += ",\"deliveries\":[";
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (n > 0) out += ',';
    const Fields<11>& note = *note_rows[n];
    // date, id, notes, number, received_date, recipient_…: the id goes second.
    out += "{\"date\":";
    append_cell(out, note[NtSummaryFirst]);
    out += ",\"id\":";
    append_json_string(out, *notes[n]);
    for (std::size_t c = NtSummaryFirst + 1; c < kNoteColumns.size(); ++c) {
      append_member(out, kNoteColumns[c], false);
      append_cell(out, note[c]);
    }
    out += '}';
  }
  out += "],\"lines\":[";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += ',';
    const Rebuilt& line = lines[k];
    const Fields<12>& l = *line.note_line;
    out += '{';
    bool first = true;
    if (!line.previous.empty()) {
      out += "\"allocation_previous\":";
      out += line.previous;
      first = false;
    }
    const auto cell = [&](std::string_view key, const Cell& c) {
      append_member(out, key, first);
      first = false;
      append_cell(out, c);
    };
    const auto amount = [&](std::string_view key, std::int64_t v) {
      append_member(out, key, first);
      first = false;
      out += std::to_string(v);
    };
    cell("delivery_id", l[NlNote]);
    cell("delivery_line_id", l[NlLine]);
    cell("description", l[NlDescription]);
    cell("discount_bp", l[NlDiscount]);
    amount("discount_cents", line.amounts[1]);
    amount("gross_cents", line.amounts[0]);
    cell("item_id", l[NlItem]);
    amount("net_cents", line.amounts[2]);
    cell("order_id", l[NlOrder]);
    cell("order_line_id", l[NlOrderLine]);
    cell("price_cents", l[NlPrice]);
    cell("quantity_milli", l[NlQuantity]);
    cell("tax_bp", l[NlTax]);
    amount("tax_cents", line.amounts[3]);
    amount("total_cents", line.amounts[4]);
    cell("unit", l[NlUnit]);
    out += '}';
  }
  out += "],\"order_id\":";
  append_json_string(out, order_id);
  out += "}}";
  return out;
}

}  // namespace

struct PassRows {
  bool rounding = false;
  Groups<4> requests;      // invoice → its request records of this module, by rowid
  Groups<7> validations;   // invoice → its validation row
  Groups<2> links;         // batch → its links by position
  Groups<11> notes;        // delivery note → its row
  Groups<4> orders;        // sales order → its row
  Groups<12> note_lines;   // delivery note → its lines priced from their order lines, by position
  Groups<2> allocations;   // invoice → its stored allocations
  Groups<19> invoices;     // invoice → its row
  Groups<2> mappings;      // batch → its line links by delivery line
  Groups<19> lines;        // invoice → its lines with their line links, by position
  Groups<3> claims;        // batch → its claims by delivery note
  std::unordered_set<std::string> cumulative;  // invoices under 'cumulative-v1'
  std::unordered_set<std::string> reversed;    // reversed delivery notes among those read
};

void PassRowsDeleter::operator()(PassRows* rows) const { delete rows; }

std::uint64_t batches_rechecked() { return rechecked.load(std::memory_order_relaxed); }
void count_rechecked_batch() { rechecked.fetch_add(1, std::memory_order_relaxed); }


core::Result<PassRowsPtr> load_pass_rows(core::Connection& db, bool validation, std::span<const json> batches) {
  PassRowsPtr rows(new PassRows);
  std::set<std::string> batch_ids, invoice_ids;
  for (const json& b : batches) {
    if (const std::string* id = text_member(b, "id")) batch_ids.insert(*id);
    if (const std::string* id = text_member(b, "invoice_id")) invoice_ids.insert(*id);
  }
  const std::string batch_keys = database::json_array_text(batch_ids);
  const std::string invoice_keys = database::json_array_text(invoice_ids);
  PassRows& r = *rows;
  if (auto s = scan(db, kRequestsOf, invoice_keys, kRequestColumns, r.requests); !s) return core::pass(s);
  if (validation) {
    if (auto s = scan(db, kValidationsOf, invoice_keys, kValidationColumns, r.validations); !s) return core::pass(s);
  }
  if (auto s = scan(db, kLinksOf, batch_keys, kLinkColumns, r.links); !s) return core::pass(s);
  const std::string note_keys = database::json_array_text(texts_of(r.links, LkNote));
  if (auto s = scan(db, kNotesOf, note_keys, kNoteColumns, r.notes); !s) return core::pass(s);
  if (auto s = scan(db, kOrdersOf, database::json_array_text(texts_of(r.notes, NtOrder)), kOrderColumns, r.orders);
      !s) {
    return core::pass(s);
  }
  if (auto s = scan(db, kNoteLinesOf, note_keys, kNoteLineColumns, r.note_lines); !s) return core::pass(s);
  auto rounding = rounding_schema_supported(db);
  if (!rounding) return core::pass(rounding);
  r.rounding = *rounding;
  if (r.rounding) {
    if (auto s = scan_keys(db, kCumulativeOf, invoice_keys, r.cumulative); !s) return core::pass(s);
    if (auto s = scan(db, kAllocationsOf, invoice_keys, kAllocationColumns, r.allocations); !s) return core::pass(s);
  }
  if (auto s = scan(db, kInvoicesOf, invoice_keys, kInvoiceColumns, r.invoices); !s) return core::pass(s);
  if (auto s = scan(db, kMappingsOf, batch_keys, kMappingColumns, r.mappings); !s) return core::pass(s);
  if (auto s = scan(db, kLinesOf, invoice_keys, kLineColumns, r.lines); !s) return core::pass(s);
  if (auto s = scan(db, kClaimsOf, batch_keys, kClaimColumns, r.claims); !s) return core::pass(s);
  if (auto s = scan_keys(db, kReversedOf, note_keys, r.reversed); !s) return core::pass(s);
  return rows;
}

bool batch_passes(const PassRows& R, const LedgerContext& ctx, const json& b) {
  auto head = read_batch_head(ctx, b);
  if (!head) return false;
  const std::string& batch_id = head->batch_id;
  const std::string& invoice_id = head->invoice_id;
  const bool validated = head->state == "validated";

  // The request records, replayed.
  const auto* requests = many(R.requests, invoice_id);
  if (requests == nullptr || static_cast<std::int64_t>(requests->size()) != head->revision - 1) return false;
  std::string_view replay_state = "assembling";
  const Cell* reserving_actor = &kNullCell;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const Fields<4>& r = (*requests)[i];
    const Cell& request_id = r[RqId];
    if (!request_id.is_text() || !check_uuid(request_id.t) || !r[RqOperation].is_text()) return false;
    const ReplayStep* step = replay_step(r[RqOperation].t, replay_state);
    if (step == nullptr) return false;
    const bool first = i == 0, last = i + 1 == requests->size();
    if (step->operation == "delivery_invoices.create" && !first) return false;
    if (step->operation == "delivery_invoices.validate" && (!ctx.validation || !last)) return false;
    replay_state = step->to;
    if (step->reserves) reserving_actor = &r[RqActor];
    if (!r[RqFingerprint].is_text() || !is_lower_hex64(r[RqFingerprint].t)) return false;
    if (first && !same(r[RqActor], member_or_null(b, "created_by"))) return false;
    if (!r[RqActor].is_text() || !ctx.audit_recorded(step->audit_action, invoice_id, r[RqActor].t, request_id.t))
      return false;
  }
  const Fields<4>& last_request = requests->back();
  if (head->state != replay_state || !same(last_request[RqActor], member_or_null(b, "transition_by"))) return false;

  // The validation row.
  const Fields<7>* validation = nullptr;
  if (ctx.validation) {
    bool found = false;
    validation = one(R.validations, invoice_id, found);
    if (found && validation == nullptr) return false;
  }
  if (validated) {
    if (validation == nullptr) return false;
    const Fields<7>& v = *validation;
    if (!same(v[VaBatch], member_or_null(b, "id")) || !same(v[VaOrder], member_or_null(b, "order_id")) ||
        !same(v[VaDigest], member_or_null(b, "source_digest")) || !(v[VaActor] == last_request[RqActor]) ||
        !(v[VaRequest] == last_request[RqId]) || v[VaFromRevision].kind != Cell::Int ||
        v[VaFromRevision].i != head->revision - 1) {
      return false;
    }
    auto fingerprint = action_fingerprint(Action{last_request[RqId].t, invoice_id, v[VaFromRevision].i, ""});
    if (!fingerprint || !last_request[RqFingerprint].text_is(*fingerprint)) return false;
  } else if (validation != nullptr) {
    return false;
  }

  // The links, in position order.
  const auto* links = many(R.links, batch_id);
  if (links == nullptr) return false;
  std::vector<const std::string*> notes;
  notes.reserve(links->size());
  for (std::size_t i = 0; i < links->size(); ++i) {
    const Fields<2>& link = (*links)[i];
    if (link[LkPosition].kind != Cell::Int || link[LkPosition].i != static_cast<std::int64_t>(i) ||
        !link[LkNote].is_text()) {
      return false;
    }
    notes.push_back(&link[LkNote].t);
  }

  // The invoice rebuilt from its notes.
  if (notes.empty() || notes.size() > kMaxSourceDeliveries) return false;
  const Fields<4>* order = nullptr;
  const std::string* order_id = nullptr;
  std::vector<const Fields<11>*> note_rows;
  std::vector<Rebuilt> lines;
  std::int64_t running_total = 0;
  for (const std::string* id : notes) {
    bool found = false;
    const Fields<11>* note = one(R.notes, *id, found);
    if (note == nullptr || !(*note)[NtOrder].is_text()) return false;
    if (order_id == nullptr) {
      order_id = &(*note)[NtOrder].t;
      order = one(R.orders, *order_id, found);
      if (order == nullptr) return false;
    } else if ((*note)[NtOrder].t != *order_id) {
      return false;
    }
    const Fields<4>& o = *order;
    if (!o[OrStatus].text_is("confirmed") && !o[OrStatus].text_is("closed")) return false;
    if (!((*note)[NtClientSnapshot] == o[OrClientSnapshot]) || !((*note)[NtCompanySnapshot] == o[OrCompanySnapshot]))
      return false;
    note_rows.push_back(note);
    const auto* note_lines = many(R.note_lines, *id);
    if (note_lines == nullptr || note_lines->empty()) return false;
    for (const Fields<12>& l : *note_lines) {
      if (!decodable(l[NlItem], l[NlDescription], l[NlQuantity], l[NlUnit], l[NlPrice], l[NlDiscount], l[NlTax]))
        return false;
      auto amounts = core::compute_line_amounts(
          {l[NlDescription].t, l[NlQuantity].i, l[NlUnit].t, l[NlPrice].i, l[NlDiscount].i, l[NlTax].i});
      if (!amounts) return false;
      if (__builtin_add_overflow(running_total, amounts->total_cents, &running_total) ||
          running_total > core::kAmountLimitCents)
        return false;
      lines.push_back({&l,
                       {amounts->gross_cents, amounts->discount_cents, amounts->net_cents, amounts->tax_cents,
                        amounts->total_cents},
                       {}});
      if (lines.size() > kMaxInvoiceLines) return false;
    }
  }
  const Fields<4>& o = *order;
  if (!o[OrClient].is_text() || !o[OrClientSnapshot].is_text() || !o[OrCompanySnapshot].is_text()) return false;

  const auto* stored_lines = many(R.lines, invoice_id);
  if (stored_lines == nullptr) return false;

  // The cumulative rounding's stored allocations, each line's amounts recomputed from them.
  if (R.rounding && R.cumulative.contains(invoice_id)) {
    const auto* allocations = many(R.allocations, invoice_id);
    if (allocations == nullptr || allocations->size() != lines.size()) return false;
    // Each allocation with its line: the row the reference's join gives.
    struct Allocation {
      const Cell* previous;
      const Fields<19>* line;
    };
    std::vector<Allocation> joined;
    joined.reserve(allocations->size());
    for (const Fields<2>& a : *allocations) {
      const Fields<19>* line = nullptr;
      for (const Fields<19>& s : *stored_lines) {
        if (!(s[LnId] == a[AlLine])) continue;
        if (line != nullptr) return false;
        line = &s;
      }
      if (line == nullptr || (*line)[0].kind == Cell::Null) return false;
      joined.push_back({&a[AlPrevious], line});
    }
    for (Rebuilt& line : lines) {
      const Fields<12>& l = *line.note_line;
      // Two allocations of one delivery line: which one the reference takes is its query's order.
      const Allocation* stored = nullptr;
      for (const Allocation& a : joined) {
        if (!((*a.line)[0] == l[NlLine])) continue;
        if (stored != nullptr) return false;
        stored = &a;
      }
      Previous previous;
      if (stored == nullptr || !stored->previous->is_text() || !read_previous(stored->previous->t, previous) ||
          !l[NlOrderLine].is_text()) {
        return false;
      }
      Amounts share{};
      if (!allocate(l, previous, l[NlQuantity].i, share)) return false;
      for (std::size_t k = 0; k < 5; ++k) {
        const Cell& c = (*stored->line)[LnAmounts + k];
        if (c.kind != Cell::Int || c.i != share[k]) return false;
      }
      line.amounts = share;
      line.previous = stored->previous->t;
    }
  }
  if (!text_is(b, "order_id", *order_id)) return false;

  // The invoice row.
  bool found_invoice = false;
  const Fields<19>* invoice = one(R.invoices, invoice_id, found_invoice);
  if (invoice == nullptr) return false;
  const Fields<19>& inv = *invoice;
  if (!inv[InKind].text_is("invoice") || !inv[InStatus].text_is(validated ? "validated" : "draft") ||
      !(inv[InClient] == o[OrClient]) || !(inv[InClientSnapshot] == o[OrClientSnapshot]) ||
      !(inv[InCompanySnapshot] == o[OrCompanySnapshot]) || inv[InSourceDevis].kind != Cell::Null ||
      inv[InSourceInvoice].kind != Cell::Null) {
    return false;
  }
  if (validated) {
    const Fields<7>& v = *validation;
    if (!(inv[InValidatedAt] == v[VaAt]) || !(inv[InUpdatedAt] == v[VaAt]) || !same(v[VaAt], member_or_null(b, "updated_at")))
      return false;
    if (!v[VaActor].is_text() || !v[VaRequest].is_text() ||
        !ctx.audit_recorded("INVOICE_VALIDATED", invoice_id, v[VaActor].t, v[VaRequest].t))
      return false;
  }

  // The source digest.
  const auto* mapping = many(R.mappings, batch_id);
  if (mapping == nullptr) return false;
  const std::string digest = core::sha256_hex(digest_text(inv, *mapping, o, *order_id, notes, note_rows, lines));
  if (!text_is(b, "source_digest", digest)) return false;

  // The stored lines against the rebuilt ones.
  if (stored_lines->size() != lines.size() || mapping->size() != lines.size()) return false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Fields<19>& s = (*stored_lines)[k];
    const Fields<12>& l = *lines[k].note_line;
    if (s[LnPosition].kind != Cell::Int || s[LnPosition].i != static_cast<std::int64_t>(k) ||
        s[LnSourceLine].kind != Cell::Null) {
      return false;
    }
    for (std::size_t c = 0; c < LnAmounts; ++c) {
      if (!(s[c] == l[c])) return false;
    }
    for (std::size_t a = 0; a < 5; ++a) {
      if (s[LnAmounts + a].kind != Cell::Int || s[LnAmounts + a].i != lines[k].amounts[a]) return false;
    }
  }

  // The claims against the state.
  const auto* claims = many(R.claims, batch_id);
  if (claims == nullptr) return false;
  if (head->state == "released") return claims->empty();
  for (const Fields<3>& c : *claims) {
    if (!(c[ClBy] == *reserving_actor) || !c[ClAt].is_text() || !core::is_timestamp_text(c[ClAt].t)) return false;
  }
  if (claims->size() != notes.size()) return false;
  std::vector<const std::string*> sorted = notes;
  std::sort(sorted.begin(), sorted.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!(*claims)[i][ClNote].text_is(*sorted[i])) return false;
  }
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (!(*note_rows[n])[NtStatus].text_is("confirmed") || R.reversed.contains(*notes[n])) return false;
  }
  return true;
}

bool claimed_lines_pass(core::Connection& db) {
  Groups<14> claimed;
  if (!scan(db, kClaimedCumulativeLines, "", kClaimedColumns, claimed)) return false;
  for (const auto& [id, group] : claimed) {
    if (group.doubtful || group.rows.size() != 1) return false;
    const Fields<14>& c = group.rows.front();
    for (std::size_t k = 0; k <= SmLowest; ++k) {
      if (c[k].kind != Cell::Int) return false;
    }
    if (c[SmLowest].i < 0) return false;
    // The claimed amounts do not exceed those of the claimed quantity in one piece.
    const Cell* o = &c[SmOrderLine];
    const std::int64_t quantity = c[SmQuantity].i;
    if (quantity < 0 || o[OlQuantity].kind != Cell::Int || quantity > o[OlQuantity].i) return false;
    Amounts whole{};
    if (quantity > 0) {
      if (!decodable(o[OlItem], o[OlDescription], o[OlQuantity], o[OlUnit], o[OlPrice], o[OlDiscount], o[OlTax]))
        return false;
      auto amounts = core::compute_line_amounts(
          {o[OlDescription].t, quantity, o[OlUnit].t, o[OlPrice].i, o[OlDiscount].i, o[OlTax].i});
      if (!amounts) return false;
      whole = {amounts->gross_cents, amounts->discount_cents, amounts->net_cents, amounts->tax_cents,
               amounts->total_cents};
    }
    for (std::size_t k = 0; k < 5; ++k) {
      if (c[SmAmounts + k].i > whole[k]) return false;
    }
  }
  return true;
}

}  // namespace quillance::delivery_invoices
