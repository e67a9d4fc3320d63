// Totals of a list of computed lines, the single place where lines are summed, and the live
// preview of a draft being edited, which computes its lines without touching the database.
#include <limits>
#include <map>

#include "commercial/commercial.hpp"
#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/line_amounts.hpp"
#include "state/sessions.hpp"

namespace quillance::commercial {

namespace {

constexpr std::size_t kMaxDocumentLines = 500;

// A member that is a JSON integer within int64 (negative values included).
core::Result<std::int64_t> integer_member(const json& line, std::string_view key) {
  return core::read_int_field(line, key);
}

core::Status add_checked(std::int64_t& sum, std::int64_t value) {
  if (__builtin_add_overflow(sum, value, &sum)) return core::fail("AMOUNT_LIMIT");
  return {};
}

constexpr std::string_view kAmountKeys[] = {"gross_cents", "discount_cents", "net_cents", "tax_cents", "total_cents"};

}  // namespace

core::Result<json> compute_totals(const json& lines) {
  if (!lines.is_array()) return core::fail("INVALID_INPUT");
  std::int64_t sums[5] = {};
  struct Group {
    std::int64_t net = 0;
    std::int64_t tax = 0;
  };
  std::map<std::int64_t, Group> groups;
  for (const auto& line : lines) {
    for (std::size_t k = 0; k < 5; ++k) {
      auto v = integer_member(line, kAmountKeys[k]);
      if (!v) return core::pass(v);
      if (auto r = add_checked(sums[k], *v); !r) return core::pass(r);
    }
    auto rate = integer_member(line, "tax_bp");
    if (!rate) return core::pass(rate);
    Group& group = groups[*rate];
    auto net = integer_member(line, "net_cents");
    if (!net) return core::pass(net);
    auto tax = integer_member(line, "tax_cents");
    if (!tax) return core::pass(tax);
    // Lines of mixed signs can overflow one rate's sum while the running totals stay in range.
    if (auto r = add_checked(group.net, *net); !r) return core::pass(r);
    if (auto r = add_checked(group.tax, *tax); !r) return core::pass(r);
  }
  if (sums[4] > core::kAmountLimitCents) return core::fail("AMOUNT_LIMIT");

  json totals = json::object();
  for (std::size_t k = 0; k < 5; ++k) totals[std::string(kAmountKeys[k])] = sums[k];
  json tax_groups = json::array();
  for (const auto& [rate, group] : groups) {
    tax_groups.push_back({{"tax_bp", rate}, {"net_cents", group.net}, {"tax_cents", group.tax}});
  }
  return json{{"lines", lines}, {"tax_groups", std::move(tax_groups)}, {"totals", std::move(totals)}};
}

core::Result<json> preview_document(const json& args) {
  const auto found = args.find("lines");
  if (found == args.end() || !found->is_array()) return core::fail("INVALID_INPUT");
  // The count is refused before the lines are read: the answer is the same either way.
  if (found->empty() || found->size() > kMaxDocumentLines) return core::fail("INVALID_INPUT");
  auto decoded = decode_lines(*found);
  if (!decoded) return core::pass(decoded);

  json computed = json::array();
  for (const Line& line : *decoded) {
    auto amounts = core::compute_line_amounts(line);
    if (!amounts) return core::pass(amounts);
    computed.push_back({{"quantity_milli", line.quantity_milli},
                        {"price_cents", line.price_cents},
                        {"discount_bp", line.discount_bp},
                        {"tax_bp", line.tax_bp},
                        {"gross_cents", amounts->gross_cents},
                        {"discount_cents", amounts->discount_cents},
                        {"net_cents", amounts->net_cents},
                        {"tax_cents", amounts->tax_cents},
                        {"total_cents", amounts->total_cents}});
  }
  return compute_totals(computed);
}

// "documents.preview" {kind, lines}: the kind only chooses the permission.
core::Result<json> handle_documents_preview(state::AppState& /*state*/, const state::Actor& actor, const json& args) {
  const json kind = args.is_object() && args.contains("kind") ? args["kind"] : json();
  if (kind != "invoice" && kind != "quotation") return core::fail("INVALID_INPUT");
  if (auto p = state::require_permission(actor, kind == "invoice" ? "invoices.manage" : "quotations.manage"); !p) {
    return core::pass(p);
  }
  return preview_document(args);
}

}  // namespace quillance::commercial
