#pragma once
// The rows the consistency check's quick road reads ahead, and what its steps share. The rows of
// a slice of batches are read as typed cells grouped by the key the reference road's one-key
// query finds them by (ledger_pass_rows.cpp); the invoice each batch names is rebuilt from them
// with its source digest (ledger_pass_digest.cpp); and the predicate walks the reference road's
// steps over them (ledger_pass.cpp). Private to the module.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/query.hpp"
#include "core/sqlite.hpp"
#include "delivery_invoices/ledger_pass.hpp"

namespace quillance::delivery_invoices {

// A cell as the reference road's JSON holds it: null (NULL and BLOB), an integer within the
// range JSON keeps exact, or well-formed UTF-8 text (core::read_exact_cell).
using Cell = core::JsonCell;
inline const Cell kNullCell{Cell::Null, 0, {}};

inline bool text_is(const Cell& c, std::string_view v) { return c.kind == Cell::Text && c.text == v; }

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

// The columns kept of each table, and their places.
inline constexpr std::array<std::string_view, 4> kRequestColumns = {"request_id", "operation", "fingerprint", "actor_id"};
enum { RqId, RqOperation, RqFingerprint, RqActor };
inline constexpr std::array<std::string_view, 7> kValidationColumns = {
    "batch_id", "order_id", "source_digest", "actor_id", "request_id", "from_revision", "validated_at"};
enum { VaBatch, VaOrder, VaDigest, VaActor, VaRequest, VaFromRevision, VaAt };
inline constexpr std::array<std::string_view, 2> kLinkColumns = {"position", "delivery_id"};
enum { LkPosition, LkNote };
// The summary members in the order the digest writes them (its keys sorted), after the note's
// own columns.
inline constexpr std::array<std::string_view, 11> kNoteColumns = {
    "status",        "order_id",           "client_snapshot", "company_snapshot", "date", "notes", "number",
    "received_date", "recipient_capacity", "recipient_name",  "recipient_reference"};
enum { NtStatus, NtOrder, NtClientSnapshot, NtCompanySnapshot, NtSummaryFirst };
inline constexpr std::array<std::string_view, 4> kOrderColumns = {"status", "client_id", "client_snapshot",
                                                           "company_snapshot"};
enum { OrStatus, OrClient, OrClientSnapshot, OrCompanySnapshot };
// The line members a rebuilt line carries besides its amounts, as the note line query names them.
inline constexpr std::array<std::string_view, 12> kNoteLineColumns = {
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
inline constexpr std::array<std::string_view, 2> kAllocationColumns = {"invoice_line_id", "previous"};
enum { AlLine, AlPrevious };
// The digest's header columns in the order it writes them, then the invoice's other members.
inline constexpr std::array<std::string_view, 19> kInvoiceColumns = {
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
inline constexpr std::array<std::string_view, 2> kMappingColumns = {"delivery_line_id", "invoice_line_id"};
enum { MpDeliveryLine, MpInvoiceLine };
// The compared members of a stored line, in the order of the rebuilt line's cells, then its
// amounts, position and source line.
inline constexpr std::array<std::string_view, 19> kLineColumns = {
    "delivery_line_id", "delivery_id", "order_id",    "order_line_id", "quantity_milli", "item_id",
    "description",      "unit",        "price_cents", "discount_bp",   "tax_bp",         "gross_cents",
    "discount_cents",   "net_cents",   "tax_cents",   "total_cents",   "position",       "source_line_id",
    "id"};
enum { LnAmounts = 11, LnPosition = 16, LnSourceLine = 17, LnId = 18 };
inline constexpr std::array<std::string_view, 3> kClaimColumns = {"delivery_id", "claimed_by", "claimed_at"};
enum { ClNote, ClBy, ClAt };
// The claimed sums, then the order line's columns (Ol… from SmOrderLine).
inline constexpr std::array<std::string_view, 14> kClaimedColumns = {
    "claimed_quantity", "claimed_gross", "claimed_discount", "claimed_net", "claimed_tax",
    "claimed_total",    "lowest",        "item_id",          "description", "quantity_milli",
    "unit",             "price_cents",   "discount_bp",      "tax_bp"};
enum { SmQuantity, SmAmounts, SmLowest = 6, SmOrderLine = 7 };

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

// Each cumulative order line with a claimed line, with its claimed sums (kClaimedColumns).
core::Status load_claimed_lines(core::Connection& db, Groups<14>& into);

// ---- The invoice rebuilt (ledger_pass_digest.cpp) ----

using Amounts = std::array<std::int64_t, 5>;  // gross, discount, net, tax, total

// What was invoiced of an order line before an allocated line: the canonical text the allocation
// stores, {"discount_cents":…,"gross_cents":…,"net_cents":…,"quantity_milli":…,"tax_cents":…,
// "total_cents":…}. A text in any other form is doubtful: its parse may write back otherwise.
struct Previous {
  std::int64_t quantity = 0;
  Amounts amounts{};
};
bool read_previous(std::string_view text, Previous& out);

// A line's fields as the line decoder takes them: an optional item, texts and integers.
bool decodable(const Cell& item, const Cell& description, const Cell& quantity, const Cell& unit, const Cell& price,
               const Cell& discount, const Cell& tax);

// An order line's share of the amounts of everything invoiced of it up to this line, from the
// order line's columns that come with its note line.
bool allocate(const Fields<12>& l, const Previous& previous, std::int64_t quantity, Amounts& share);

// A rebuilt invoice line: its note line, its amounts and, under the cumulative rounding, the
// stored text of what came before it.
struct Rebuilt {
  const Fields<12>* note_line = nullptr;
  Amounts amounts{};
  std::string_view previous;
};

// The text the source digest hashes, as source_digest_of writes it: {header, mapping, source}
// with every object's keys in ascending order.
std::string digest_text(const Fields<19>& invoice, const std::vector<Fields<2>>& mapping, const Fields<4>& order,
                        const std::string& order_id, const std::vector<const std::string*>& notes,
                        const std::vector<const Fields<11>*>& note_rows, const std::vector<Rebuilt>& lines);

}  // namespace quillance::delivery_invoices
