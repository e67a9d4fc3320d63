// The payment and due statuses of an invoice are never stored: every reader derives them from the
// invoice's financial row and today's date, so they move from one day to the next without a write
// and every screen shows the same words for the same invoice on the same day.
#include <chrono>
#include <limits>

#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"

namespace quillance::commercial {

namespace {

// The rows of the invoice_financials view, column for column: through the view each invoice
// would add up every credit note of the file again, so payments and credit notes are summed here
// once per invoice in one pass. The balance exists, as in invoice_balances, for a validated
// invoice with lines.
constexpr std::string_view kAllInvoices =
    "WITH " QUILLANCE_MONEY_BY_INVOICE
    "invoices AS MATERIALIZED (SELECT d.id AS id,d.number AS number,d.client_id AS client_id,"
    "json_extract(d.client_snapshot,'$.name') AS client,d.date AS date,d.due_date AS due_date,d.status AS status,"
    "d.source_devis_id AS source_devis_id,d.created_at AS created_at,d.validated_at AS validated_at,(SELECT "
    "SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS lines_total FROM "
    "commercial_documents d WHERE d.kind='invoice'),"
    "balances AS (SELECT i.*,i.status='validated' AND i.lines_total IS NOT NULL AS balanced,COALESCE(p.cents,0) AS "
    "paid,COALESCE(cr.cents,0) AS credited FROM invoices i LEFT JOIN paid p ON p.id=i.id LEFT JOIN credited cr ON "
    "cr.id=i.id) "
    "SELECT id,number,client_id,client,date,due_date,status,source_devis_id,created_at,validated_at,"
    "COALESCE(lines_total,0) AS total_cents,CASE WHEN balanced THEN credited ELSE 0 END AS credited_cents,"
    "COALESCE(lines_total,0)-CASE WHEN balanced THEN credited ELSE 0 END AS net_after_credits_cents,CASE WHEN "
    "balanced THEN paid ELSE 0 END AS paid_cents,CASE WHEN balanced THEN lines_total-paid-credited ELSE "
    "COALESCE(lines_total,0) END AS balance_cents FROM balances ORDER BY date DESC,number DESC";
constexpr std::int64_t kDueSoonDays = 7;

std::optional<std::chrono::sys_days> day_of(std::string_view text) {
  if (!core::parse_date_arg(text)) return std::nullopt;
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day ymd{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  return std::chrono::sys_days(ymd);
}

}  // namespace

std::optional<std::int64_t> json_amount(const json& row, std::string_view key) {
  return core::integer_member(row, key);
}

InvoiceStatus invoice_status(const InvoiceMoney& money, std::string_view today) {
  if (!money.validated) return {"draft", "draft", "not_applicable", 0};
  const std::int64_t total = money.total.value_or(0);
  const std::int64_t credited = money.credited.value_or(0);
  const std::int64_t paid = money.paid.value_or(0);
  const std::int64_t balance = money.balance.value_or(0);

  std::int64_t days = 0;
  if (money.due_date) {
    auto due_day = day_of(*money.due_date);
    auto today_day = day_of(today);
    if (due_day && today_day) days = (*today_day - *due_day).count();
  }

  InvoiceStatus out;
  if (balance <= 0) out.due_status = "settled";
  else if (!money.due_date) out.due_status = "no_due";
  else if (days >= 1) out.due_status = "overdue";
  else if (days >= -kDueSoonDays) out.due_status = "due_soon";
  else out.due_status = "upcoming";

  if (credited >= 1 && credited == total) {
    out.payment_status = out.display_status = "credited";
  } else if (balance == 0) {
    out.payment_status = out.display_status = "paid";
  } else {
    out.payment_status = paid >= 1 ? "partial" : "unpaid";
    out.display_status = out.due_status == "overdue" ? "overdue" : paid >= 1 ? "partial" : "validated";
  }
  out.days_overdue = balance >= 1 && days >= 1 ? days : 0;
  return out;
}

json derive_invoice_status(const json& row, std::string_view today) {
  const auto status = row.is_object() ? row.find("status") : row.end();
  const json document_status = row.is_object() && status != row.end() ? *status : json(nullptr);
  InvoiceMoney money;
  money.validated = row.is_object() && status != row.end() && *status == "validated";
  if (money.validated) {
    money.total = json_amount(row, "total_cents");
    money.credited = json_amount(row, "credited_cents");
    money.paid = json_amount(row, "paid_cents");
    money.balance = json_amount(row, "balance_cents");
    if (auto due = row.find("due_date"); due != row.end() && due->is_string())
      money.due_date = due->get_ref<const std::string&>();
  }
  const InvoiceStatus derived = invoice_status(money, today);
  return {{"document_status", document_status},
          {"display_status", derived.display_status},
          {"payment_status", derived.payment_status},
          {"due_status", derived.due_status},
          {"days_overdue", derived.days_overdue},
          {"due_soon", derived.due_status == "due_soon" ? 1 : 0}};
}

core::Result<json> list_invoice_financials(core::Connection& db, std::string_view today) {
  auto rows = core::query_json(db, kAllInvoices, {});
  if (!rows) return core::pass(rows);
  for (json& row : *rows) row.update(derive_invoice_status(row, today));
  return rows;
}

}  // namespace quillance::commercial
