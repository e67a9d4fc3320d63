// The consistency check's quick road, its predicate. The one-key queries build a JSON object for
// every row and the check compares members by name; on a file of years that bookkeeping, not
// SQLite, was most of the check's time. Here the same steps run on the rows read ahead as typed
// cells (ledger_pass_rows.cpp), in the reference road's order, and answer only "passes": any
// step that would fail, or any row it cannot be sure of, leaves the batch to the reference road,
// whose answer is the one that counts.
#include <algorithm>
#include <vector>

#include "core/dates.hpp"
#include "core/line_amounts.hpp"
#include "core/requests.hpp"
#include "delivery_invoices/ledger_pass_rows.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

namespace {

// The cell equals the JSON value, as the reference compares a row member with a batch member.
bool same(const Cell& c, const json& j) {
  // An absent cell and a null cell both equal JSON null. Otherwise the types must match as well as
  // the values: integer 1 does not equal the text "1" or the float 1.0.
  switch (c.kind) {
    case Cell::Absent:
    case Cell::Null: return j.is_null();
    case Cell::Integer: return j.is_number_integer() && j.get<std::int64_t>() == c.integer;
    case Cell::Text: return j.is_string() && j.get_ref<const std::string&>() == c.text;
  }
  // A kind without a case above equals nothing, so its batch goes to the reference road.
  return false;
}

// A missing member or one that is not text matches no value, so callers need no null check of
// their own.
bool text_is(const json& row, std::string_view key, std::string_view value) {
  const std::string* t = text_member(row, key);
  return t != nullptr && *t == value;
}

}  // namespace

// Each step feeds later ones: the replay yields the state and the user who must hold the claims,
// the links yield the notes, the notes yield the order and the rebuilt lines, and those yield the
// digest and the amounts the stored lines must have. False means undecided, not damaged. A new
// rule in the reference road must be added here too, or this road would pass what the other
// refuses.
bool batch_passes(const PassRows& R, const LedgerContext& ctx, const json& b) {
  auto head = read_batch_head(ctx, b);
  if (!head) return false;
  const std::string& batch_id = head->batch_id;
  const std::string& invoice_id = head->invoice_id;
  const bool validated = head->state == "validated";

  // The request records, replayed.
  const auto* requests = many(R.requests, invoice_id);
  // Each request raises the revision by one from 1, so a batch at revision 3 must have exactly two
  // request records.
  if (requests == nullptr || static_cast<std::int64_t>(requests->size()) != head->revision - 1) return false;
  std::string_view replay_state = "assembling";
  // The last step that reserves decides whose name the claims must carry; an earlier holder is
  // overwritten. The pointer refers into the rows of R, or to the null cell while no step has
  // reserved.
  const Cell* reserving_actor = &kNullCell;
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const Fields<4>& r = (*requests)[i];
    const Cell& request_id = r[RqId];
    if (!request_id.is_text() || !check_uuid(request_id.text) || !r[RqOperation].is_text()) return false;
    const ReplayStep* step = replay_step(r[RqOperation].text, replay_state);
    if (step == nullptr) return false;
    const bool first = i == 0, last = i + 1 == requests->size();
    if (step->operation == "delivery_invoices.create" && !first) return false;
    // Validation ends the history: a request recorded after it leaves the batch undecided, as does
    // a validation under a schema without that support.
    if (step->operation == "delivery_invoices.validate" && (!ctx.validation || !last)) return false;
    replay_state = step->to;
    if (step->reserves) reserving_actor = &r[RqActor];
    if (!r[RqFingerprint].is_text() || !is_lower_hex64(r[RqFingerprint].text)) return false;
    // The two ends of the history are tied to the batch row: the first actor must be its
    // created_by and, after the loop, the last actor its transition_by.
    if (first && !same(r[RqActor], member_or_null(b, "created_by"))) return false;
    if (!r[RqActor].is_text() || !ctx.audit_recorded(step->audit_action, invoice_id, r[RqActor].text, request_id.text))
      return false;
  }
  const Fields<4>& last_request = requests->back();
  if (head->state != replay_state || !same(last_request[RqActor], member_or_null(b, "transition_by"))) return false;

  // The validation row.
  const Fields<7>* validation = nullptr;
  if (ctx.validation) {
    // The flag separates two null answers: no row at all, which is right for a batch that is not
    // validated, and a row that was found but cannot be relied on.
    bool found = false;
    validation = one(R.validations, invoice_id, found);
    if (found && validation == nullptr) return false;
  }
  if (validated) {
    if (validation == nullptr) return false;
    const Fields<7>& v = *validation;
    // The validation row must repeat the batch's own fields and the last request's actor and id.
    // Its starting revision is one below the current one: a batch validated at revision 3 was
    // validated from 2.
    if (!same(v[VaBatch], member_or_null(b, "id")) || !same(v[VaOrder], member_or_null(b, "order_id")) ||
        !same(v[VaDigest], member_or_null(b, "source_digest")) || !(v[VaActor] == last_request[RqActor]) ||
        !(v[VaRequest] == last_request[RqId]) || v[VaFromRevision].kind != Cell::Integer ||
        v[VaFromRevision].integer != head->revision - 1) {
      return false;
    }
    // Here the fingerprint is recomputed from the stored values and compared; the replay above
    // checked only its form.
    auto fingerprint = action_fingerprint(Action{last_request[RqId].text, invoice_id, v[VaFromRevision].integer, ""});
    if (!fingerprint || !text_is(last_request[RqFingerprint], *fingerprint)) return false;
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
    // Positions must run from 0 without gaps: links at 0, 1 and 3 stop at the third, where 2 is
    // expected.
    if (link[LkPosition].kind != Cell::Integer || link[LkPosition].integer != static_cast<std::int64_t>(i) ||
        !link[LkNote].is_text()) {
      return false;
    }
    notes.push_back(&link[LkNote].text);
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
    // The first note fixes the order, and every later note must name the same one. The order row
    // is looked up just once.
    if (order_id == nullptr) {
      order_id = &(*note)[NtOrder].text;
      order = one(R.orders, *order_id, found);
      if (order == nullptr) return false;
    } else if ((*note)[NtOrder].text != *order_id) {
      return false;
    }
    const Fields<4>& o = *order;
    if (!text_is(o[OrStatus], "confirmed") && !text_is(o[OrStatus], "closed")) return false;
    if (!((*note)[NtClientSnapshot] == o[OrClientSnapshot]) || !((*note)[NtCompanySnapshot] == o[OrCompanySnapshot]))
      return false;
    note_rows.push_back(note);
    const auto* note_lines = many(R.note_lines, *id);
    if (note_lines == nullptr || note_lines->empty()) return false;
    for (const Fields<12>& l : *note_lines) {
      // This must come before the amounts are computed, which read the text and integer of these
      // cells without looking at their kind.
      if (!decodable(l[NlItem], l[NlDescription], l[NlQuantity], l[NlUnit], l[NlPrice], l[NlDiscount], l[NlTax]))
        return false;
      auto amounts = core::compute_line_amounts(
          {l[NlDescription].text, l[NlQuantity].integer, l[NlUnit].text, l[NlPrice].integer, l[NlDiscount].integer, l[NlTax].integer});
      if (!amounts) return false;
      // The sum serves only the limit. The overflow test comes first, so a wrapped sum is not
      // compared with the limit. It adds the amounts as computed here, before any cumulative share
      // replaces them.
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
        // Every allocation must find exactly one stored line; a second line with the same id would
        // make the join give two rows, so the batch is left undecided.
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
        // Cell 0 of a stored line is the delivery line it came from. The nested search stays
        // bounded, since there are as many allocations as rebuilt lines and those were limited
        // above.
        if (!((*a.line)[0] == l[NlLine])) continue;
        if (stored != nullptr) return false;
        stored = &a;
      }
      Previous previous;
      if (stored == nullptr || !stored->previous->is_text() || !read_previous(stored->previous->text, previous) ||
          !l[NlOrderLine].is_text()) {
        return false;
      }
      Amounts share{};
      if (!allocate(l, previous, l[NlQuantity].integer, share)) return false;
      for (std::size_t k = 0; k < 5; ++k) {
        const Cell& c = (*stored->line)[LnAmounts + k];
        if (c.kind != Cell::Integer || c.integer != share[k]) return false;
      }
      // The share replaces the amounts computed for the line on its own. This has to happen before
      // the digest is built and the stored lines are compared, as both use these values.
      line.amounts = share;
      line.previous = stored->previous->text;
    }
  }
  if (!text_is(b, "order_id", *order_id)) return false;

  // The invoice row.
  bool found_invoice = false;
  const Fields<19>* invoice = one(R.invoices, invoice_id, found_invoice);
  if (invoice == nullptr) return false;
  const Fields<19>& inv = *invoice;
  // Reserved and released batches both keep their invoice a draft; only validation changes its
  // status. Client and snapshots must still equal those of the order.
  if (!text_is(inv[InKind], "invoice") || !text_is(inv[InStatus], validated ? "validated" : "draft") ||
      !(inv[InClient] == o[OrClient]) || !(inv[InClientSnapshot] == o[OrClientSnapshot]) ||
      !(inv[InCompanySnapshot] == o[OrCompanySnapshot]) || inv[InSourceDevis].kind != Cell::Null ||
      inv[InSourceInvoice].kind != Cell::Null) {
    return false;
  }
  if (validated) {
    const Fields<7>& v = *validation;
    // One moment is stored in four places: the validation row, two columns of the invoice and the
    // batch. A later change to either updated_at breaks the match.
    if (!(inv[InValidatedAt] == v[VaAt]) || !(inv[InUpdatedAt] == v[VaAt]) || !same(v[VaAt], member_or_null(b, "updated_at")))
      return false;
    if (!v[VaActor].is_text() || !v[VaRequest].is_text() ||
        !ctx.audit_recorded("INVOICE_VALIDATED", invoice_id, v[VaActor].text, v[VaRequest].text))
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
    if (s[LnPosition].kind != Cell::Integer || s[LnPosition].integer != static_cast<std::int64_t>(k) ||
        s[LnSourceLine].kind != Cell::Null) {
      return false;
    }
    // The cells before LnAmounts have the same layout in a stored line and a delivery note line,
    // so they are compared index by index. Changing the columns of one row means changing the
    // other.
    for (std::size_t c = 0; c < LnAmounts; ++c) {
      if (!(s[c] == l[c])) return false;
    }
    for (std::size_t a = 0; a < 5; ++a) {
      if (s[LnAmounts + a].kind != Cell::Integer || s[LnAmounts + a].integer != lines[k].amounts[a]) return false;
    }
  }

  // The claims against the state.
  const auto* claims = many(R.claims, batch_id);
  if (claims == nullptr) return false;
  // A released batch must hold no claims, and the check ends here: its notes may since have been
  // reversed or have left the confirmed status.
  if (head->state == "released") return claims->empty();
  for (const Fields<3>& c : *claims) {
    if (!(c[ClBy] == *reserving_actor) || !c[ClAt].is_text() || !core::is_timestamp_text(c[ClAt].text)) return false;
  }
  if (claims->size() != notes.size()) return false;
  // Claims are compared by index in note id order, while notes stand in link order: notes B, A are
  // sorted to A, B before they meet claims A, B. A copy is sorted because notes must stay parallel
  // to note_rows for the loop below.
  std::vector<const std::string*> sorted = notes;
  std::sort(sorted.begin(), sorted.end(), [](const std::string* x, const std::string* y) { return *x < *y; });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (!text_is((*claims)[i][ClNote], *sorted[i])) return false;
  }
  for (std::size_t n = 0; n < notes.size(); ++n) {
    if (!text_is((*note_rows[n])[NtStatus], "confirmed") || R.reversed.contains(*notes[n])) return false;
  }
  return true;
}

// False again means undecided. With no claimed lines the loop does not run and the answer is true.
bool claimed_lines_pass(core::Connection& db) {
  Groups<14> claimed;
  if (!load_claimed_lines(db, claimed)) return false;
  for (const auto& [id, group] : claimed) {
    if (group.doubtful || group.rows.size() != 1) return false;
    const Fields<14>& c = group.rows.front();
    for (std::size_t k = 0; k <= SmLowest; ++k) {
      if (c[k].kind != Cell::Integer) return false;
    }
    if (c[SmLowest].integer < 0) return false;
    // The claimed amounts do not exceed those of the claimed quantity in one piece.
    const Cell* o = &c[SmOrderLine];
    const std::int64_t quantity = c[SmQuantity].integer;
    if (quantity < 0 || o[OlQuantity].kind != Cell::Integer || quantity > o[OlQuantity].integer) return false;
    // For a claimed quantity of zero these stay zero, so any positive claimed amount fails below.
    Amounts whole{};
    if (quantity > 0) {
      if (!decodable(o[OlItem], o[OlDescription], o[OlQuantity], o[OlUnit], o[OlPrice], o[OlDiscount], o[OlTax]))
        return false;
      auto amounts = core::compute_line_amounts(
          {o[OlDescription].text, quantity, o[OlUnit].text, o[OlPrice].integer, o[OlDiscount].integer, o[OlTax].integer});
      if (!amounts) return false;
      whole = {amounts->gross_cents, amounts->discount_cents, amounts->net_cents, amounts->tax_cents,
               amounts->total_cents};
    }
    for (std::size_t k = 0; k < 5; ++k) {
      // Less is accepted, more is not: if the claimed quantity in one piece gives 1000 cents,
      // claimed sums of 999 or 1000 pass and 1001 does not.
      if (c[SmAmounts + k].integer > whole[k]) return false;
    }
  }
  return true;
}

}  // namespace quillance::delivery_invoices
