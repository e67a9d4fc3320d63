// The quick road's rebuilt invoice: the amounts of each line, recomputed from the order line's
// price and, under the cumulative rounding, from what its allocation says was invoiced before;
// and the text of the source digest, written byte for byte as the reference road's JSON writes
// it, so that one hash compares the whole rebuilt invoice with the batch's stored digest.
#include <charconv>
#include <string>

#include "core/line_amounts.hpp"
#include "delivery_invoices/ledger_pass_rows.hpp"
#include "recovery/canonical_json.hpp"

namespace quillance::delivery_invoices {

namespace {

// Takes an integer off the front of `text`, accepting only its one canonical spelling, and leaves
// `text` untouched when it refuses. From "-5,…" it reads -5 and leaves ",…"; "007", "-0" and a
// lone "-" are refused.
bool read_canonical_integer(std::string_view& text, std::int64_t& out) {
  std::size_t n = 0;
  if (n < text.size() && text[n] == '-') ++n;
  const std::size_t digits_from = n;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  const std::size_t digits = n - digits_from;
  // At most 15 digits keeps every accepted value far inside the range of int64, so the conversion
  // below cannot overflow.
  if (digits == 0 || digits > 15) return false;
  // `digits_from` is 1 after a minus sign, so "0" alone passes while "-0" does not.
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

// Texts as the digest's JSON writes them: the recovery records' writer escapes exactly what it
// escapes, and every text here is well-formed UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  recovery::CanonicalWriter(out).string_unchecked(text);
}

// A column that is absent and one that is null give the same digest text.
void append_cell(std::string& out, const Cell& c) {
  switch (c.kind) {
    case Cell::Absent:
    case Cell::Null: out += "null"; break;
    case Cell::Integer: recovery::CanonicalWriter(out).integer(c.integer); break;
    case Cell::Text: append_json_string(out, c.text); break;
  }
}

// The key is copied without escaping, so it must be a plain name with no quote, backslash or
// control character.
void append_member(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

// Accepts an allocation's stored text only in one exact form: these six keys, in this order, with
// no spaces. The text can then go into the digest as it stands. On false, `out` may be partly
// filled and must not be used.
bool read_previous(std::string_view text, Previous& out) {
  // The text lists its keys alphabetically, while `amounts` runs gross, discount, net, tax, total;
  // hence discount goes to slot 1 before gross goes to slot 0.
  std::int64_t* order[6] = {&out.amounts[1], &out.amounts[0], &out.amounts[2], &out.quantity, &out.amounts[3],
                            &out.amounts[4]};
  constexpr std::string_view keys[6] = {"{\"discount_cents\":", ",\"gross_cents\":", ",\"net_cents\":",
                                        ",\"quantity_milli\":", ",\"tax_cents\":",  ",\"total_cents\":"};
  for (int k = 0; k < 6; ++k) {
    if (!take(text, keys[k]) || !read_canonical_integer(text, *order[k])) return false;
  }
  return take(text, "}") && text.empty();
}

// Only the item may be null; the other texts and numbers must be present, since `allocate` reads
// them directly from the cells.
bool decodable(const Cell& item, const Cell& description, const Cell& quantity, const Cell& unit, const Cell& price,
               const Cell& discount, const Cell& tax) {
  return (item.kind == Cell::Null || item.is_text()) && description.is_text() && quantity.kind == Cell::Integer &&
         unit.is_text() && price.kind == Cell::Integer && discount.kind == Cell::Integer && tax.kind == Cell::Integer;
}

// Works out this line's share as the amounts of everything invoiced so far, this quantity
// included, less what was invoiced before. If the whole comes to a gross of 667 and 333 was
// invoiced earlier, the share is 334, so the parts always add up to the whole. On false, `share`
// may be half written.
bool allocate(const Fields<12>& l, const Previous& previous, std::int64_t quantity, Amounts& share) {
  if (quantity <= 0 || previous.quantity < 0) return false;
  std::int64_t cumulative = 0;
  if (__builtin_add_overflow(previous.quantity, quantity, &cumulative)) return false;
  if (!decodable(l[NlItem], l[NlDescription], l[NlOrdered], l[NlUnit], l[NlPrice], l[NlDiscount], l[NlTax]))
    return false;
  // Together, the earlier and present quantities may not exceed the ordered one.
  if (cumulative > l[NlOrdered].integer) return false;
  auto whole = core::compute_line_amounts(
      {l[NlDescription].text, cumulative, l[NlUnit].text, l[NlPrice].integer, l[NlDiscount].integer, l[NlTax].integer});
  if (!whole) return false;
  const Amounts all = {whole->gross_cents, whole->discount_cents, whole->net_cents, whole->tax_cents,
                       whole->total_cents};
  for (std::size_t k = 0; k < 5; ++k) {
    if (previous.amounts[k] < 0 || __builtin_sub_overflow(all[k], previous.amounts[k], &share[k]) || share[k] < 0)
      return false;
  }
  std::int64_t with_tax = 0;
  // The shares are differences of separately rounded amounts, so their sums are checked again: 334
  // - 0 = 334 net, and with 67 tax the total must be 401. The subtraction needs no overflow guard
  // because both sides are already known to be non-negative.
  return share[0] - share[1] == share[2] && !__builtin_add_overflow(share[2], share[3], &with_tax) &&
         with_tax == share[4];
}

// Keys are written in alphabetical order at the outer levels and inside each line, and arrays in
// the order given. Moving one key or element changes the hash. `notes` and `note_rows` run in
// parallel, and their pointers must not be null.
std::string digest_text(const Fields<19>& invoice, const std::vector<Fields<2>>& mapping, const Fields<4>& order,
                        const std::string& order_id, const std::vector<const std::string*>& notes,
                        const std::vector<const Fields<11>*>& note_rows, const std::vector<Rebuilt>& lines) {
  std::string out;
  out.reserve(4096);
  out += "{\"header\":{";
  // Header members follow the order of `kInvoiceColumns`, so that order is part of the digest.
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
    // This key sorts before `delivery_id` and is left out altogether when there is no earlier
    // allocation; `first` then keeps a stray comma from opening the object.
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

}  // namespace quillance::delivery_invoices
