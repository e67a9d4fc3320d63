// The twelve report kinds and the dashboard's statements.
//
// Every statement is a constant text; the filters, the as-of date and the paging values are
// bound parameters. The invoice amounts are those of the view invoice_financials, computed here
// per invoice instead of through the view: each invoice reaches its lines' sums through the lines'
// covering index on (document_id, tax_bp, net_cents, tax_cents, total_cents), its payments through
// the covering index on (invoice_id, amount_cents, id), and its validated credit notes through the
// partial index on source_invoice_id, which holds their kind and status; so a first page reads the
// rows it shows and no statement reads every credit note first.
// run_test.cpp compares both on every invoice of its fixture. Where nearly every invoice is
// summed (the unfiltered totals of the invoice lists), one ordered pass over each index replaces
// the seeks; totals_test.cpp compares that form and the one-client statements with the plain ones.
#include <array>

#include "reports/kinds.hpp"

#include "commercial/commercial.hpp"

namespace quillance::reports {

namespace {

// ?1 start, ?2 end, ?3 client, ?4 stored status ('' and 'all' for any) of the document d.
#define QR_DOC_FILTER                                                                                  \
  "(?1='' OR d.date>=?1) AND (?2='' OR d.date<=?2) AND (?3='' OR d.client_id=?3) AND (?4='' OR ?4='all' " \
  "OR d.status=?4)"
// ?5: documents having at least one line of that rate, whole.
#define QR_DOC_RATE \
  "(?5=-1 OR EXISTS(SELECT 1 FROM commercial_document_lines r WHERE r.document_id=d.id AND r.tax_bp=?5))"

// One row per line of a validated invoice or credit note: the only lines the line reports count,
// so they are kept out before the join rather than after it.
#define QR_LINE_BASE                                                                                         \
  "SELECT d.kind AS kind,l.item_id AS item_id,l.description AS description,l.unit AS unit,l.quantity_milli AS " \
  "quantity_milli,l.tax_bp AS tax_bp,l.net_cents AS net_cents,l.tax_cents AS tax_cents,l.total_cents AS "        \
  "total_cents FROM commercial_documents d JOIN commercial_document_lines l ON l.document_id=d.id WHERE d.kind "  \
  "IN('invoice','credit') AND d.status='validated' AND " QR_DOC_FILTER " AND (?5=-1 OR l.tax_bp=?5)"

// The payments without reversal; the period is the payment's date, the other filters the paid
// invoice's. CLIENT is QR_ANY_CLIENT, or QR_ONE_CLIENT where a client is given: written as a plain
// equality, it lets the client's few invoices be found through their index and their payments
// through the invoices', instead of every payment being read and its invoice's client compared.
#define QR_ANY_CLIENT "(?3='' OR d.client_id=?3)"
#define QR_ONE_CLIENT "d.client_id=?3"
#define QR_PAYMENT_BASE(CLIENT)                                                                               \
  "SELECT p.id AS id,p.date AS date,p.amount_cents AS amount_cents,p.method AS method,p.reference AS "          \
  "reference,d.number AS number,json_extract(d.client_snapshot,'$.name') AS client,u.name AS operator FROM "     \
  "payments p JOIN commercial_documents d ON d.id=p.invoice_id JOIN users u ON u.id=p.recorded_by WHERE "        \
  QUILLANCE_MONEY_PAYMENT_IN_FORCE("p") " AND (?1='' OR p.date>=?1) AND (?2='' OR p.date<=?2) AND " CLIENT        \
  " AND (?4='' OR ?4='all' OR d.status=?4) AND " QR_DOC_RATE

#define QR_LINE_SUM(COLUMN) "(SELECT sum(l." COLUMN ") FROM commercial_document_lines l WHERE l.document_id=d.id)"

// The validated credit notes' total of the invoice d.
#define QR_CREDITED QUILLANCE_MONEY_CREDITED_SUM_OF("d.id")

// One row per invoice in SCOPE with its sums, each computed once: the OFFSET keeps the subquery
// from being merged into the statement around it, which would compute a sum again at every place
// that names it. In ORDER it streams, so a first page reads the rows it shows. AMOUNTS are the
// lines' sums it needs (QR_NET_TAX or QR_TOTAL_ONLY).
#define QR_SUM_ROWS(SCOPE, ORDER, AMOUNTS) QR_SUM_ROWS_OF(QR_ROW_COLUMNS, SCOPE, ORDER, AMOUNTS)
#define QR_ROW_COLUMNS                                                                                      \
  "d.id AS id,d.number AS number,d.client_id AS client_id,json_extract(d.client_snapshot,'$.name') AS "      \
  "client,d.date AS date,d.due_date AS due_date,d.status AS status,d.source_devis_id AS source_devis_id,"    \
  "d.created_at AS created_at,d.validated_at AS validated_at"
#define QR_SUM_ROWS_OF(COLUMNS, SCOPE, ORDER, AMOUNTS)                                                      \
  "SELECT " COLUMNS "," AMOUNTS                                                                              \
  ",coalesce((SELECT sum(p.amount_cents) FROM payments p WHERE p.invoice_id=d.id AND "                        \
  QUILLANCE_MONEY_PAYMENT_IN_FORCE("p") "),0) AS paid,coalesce(" QR_CREDITED ",0) AS cr FROM "                      \
  "commercial_documents d WHERE d.kind='invoice' AND " SCOPE " " ORDER " LIMIT -1 OFFSET 0"

// A line's total is its net plus its tax (a constraint of the lines' table), so an invoice's total
// is the sum of its net and tax sums: two passes over its lines instead of three. Both sums are
// null together, when it has no line.
#define QR_NET_TAX QR_LINE_SUM("net_cents") " AS n," QR_LINE_SUM("tax_cents") " AS x"
// Where only the total is shown, one pass over the lines gives it.
#define QR_TOTAL_ONLY "NULL AS n,NULL AS x," QR_LINE_SUM("total_cents") " AS t"
#define QR_SUMS(SCOPE, ORDER) "sums AS (SELECT *,n+x AS t FROM (" QR_SUM_ROWS(SCOPE, ORDER, QR_NET_TAX) ")),"
#define QR_TOTALS(SCOPE, ORDER) "sums AS (" QR_SUM_ROWS(SCOPE, ORDER, QR_TOTAL_ONLY) "),"
// For figures over many invoices: only what their balances need, so no client's name is read.
#define QR_BALANCE_TOTALS(SCOPE)                                                                              \
  "sums AS (" QR_SUM_ROWS_OF("d.status AS status,d.due_date AS due_date", SCOPE, "", QR_TOTAL_ONLY) "),inv AS " \
  "(SELECT status,due_date," QR_INVOICE_AMOUNTS " FROM sums) "

// The columns of invoice_financials, and the invoice's net and tax. Only a validated invoice with
// lines has paid, credited and a balance of its own; any other owes its lines' total.
#define QR_BALANCED "status='validated' AND t IS NOT NULL"
#define QR_INVOICE_AMOUNTS                                                                                  \
  "coalesce(t,0) AS total_cents,CASE WHEN " QR_BALANCED " THEN cr ELSE 0 END AS credited_cents,coalesce(t,0)-" \
  "CASE WHEN " QR_BALANCED " THEN cr ELSE 0 END AS net_after_credits_cents,CASE WHEN " QR_BALANCED " THEN "   \
  "paid ELSE 0 END AS paid_cents,CASE WHEN " QR_BALANCED " THEN t-paid-cr ELSE coalesce(t,0) END AS "          \
  "balance_cents,coalesce(n,0) AS net_cents,coalesce(x,0) AS tax_cents"
#define QR_INVOICES                                                                                       \
  "inv AS (SELECT id,number,client_id,client,date,due_date,status,source_devis_id,created_at,validated_at," \
  QR_INVOICE_AMOUNTS " FROM sums) "

// The same sums for every invoice in SCOPE at once, when nearly all of them are wanted: a seek per
// invoice into the lines', payments' and credit notes' indexes costs several times one pass over
// each index in its order. Each pass gives one row per document with the sums it knows; grouped
// by document, the invoices in SCOPE keep theirs. An invoice without lines keeps null sums, one
// without payments or credit notes 0, as above.
#define QR_WHOLE_SUMS(SCOPE)                                                                                  \
  "parts AS (SELECT d.id AS id,1 AS doc,d.status AS status,d.due_date AS due_date,NULL AS n,NULL AS x,0 AS "    \
  "paid,0 AS cr FROM commercial_documents d WHERE d.kind='invoice' AND " SCOPE " UNION ALL SELECT "           \
  "document_id,0,NULL,NULL,sum(net_cents),sum(tax_cents),0,0 FROM commercial_document_lines GROUP BY "         \
  "document_id UNION ALL SELECT invoice_id,0,NULL,NULL,NULL,NULL,sum(amount_cents),0 FROM payments p WHERE "   \
  QUILLANCE_MONEY_PAYMENT_IN_FORCE("p") " GROUP BY invoice_id UNION ALL SELECT c.source_invoice_id,0,NULL,NULL,NULL,"  \
  "NULL,0,sum(cl.total_cents) FROM " QUILLANCE_MONEY_CREDIT_LINES " WHERE c.source_invoice_id IS NOT NULL AND "      \
  QUILLANCE_MONEY_VALIDATED_CREDIT " GROUP BY c.source_invoice_id),sums AS (SELECT id,max(status) AS "   \
  "status,max(due_date) AS due_date,sum(n) AS n,sum(x) AS x,sum(n)+sum(x) AS t,sum(paid) AS paid,sum(cr) AS "   \
  "cr FROM parts GROUP BY id HAVING max(doc)=1),inv AS (SELECT status,due_date," QR_INVOICE_AMOUNTS " FROM sums) "

#define QR_FINANCIAL_COLUMNS                                                                          \
  "SELECT id,number,client_id,client,date,due_date,status,source_devis_id,created_at,validated_at,"   \
  "total_cents,credited_cents,net_after_credits_cents,paid_cents,balance_cents FROM inv "

// The invoice rows of a report, newest first; ?6 is the as-of date. `status` is the stored one in
// W and in the conditions, the derived one in the output.
#define QR_INVOICE_ROWS(SCOPE, W)                                                                             \
  "WITH " QR_SUMS(QR_DOC_FILTER " AND " QR_DOC_RATE SCOPE, "ORDER BY d.date DESC,d.number") QR_INVOICES    \
  "SELECT id,number,date,due_date,client,CASE WHEN status<>'validated' THEN 'draft' WHEN "                     \
  "credited_cents=total_cents AND credited_cents>0 THEN 'credited' WHEN balance_cents=0 THEN 'paid' WHEN "      \
  "due_date<?6 THEN 'overdue' WHEN paid_cents>0 THEN 'partial' ELSE 'validated' END AS status,net_cents,"      \
  "tax_cents,total_cents,credited_cents,paid_cents,balance_cents,CASE WHEN status='validated' AND "             \
  "balance_cents>0 AND due_date<?6 THEN CAST(julianday(?6)-julianday(due_date) AS INTEGER) ELSE 0 END AS "      \
  "days_overdue FROM inv WHERE " W

// The count and the sums of QR_INVOICE_ROWS(SCOPE, W) over the whole business, from QR_WHOLE_SUMS.
// The rows' statement takes the as-of date as ?6; this one names it too, to no effect on its
// answer, so that both bind the same parameters.
#define QR_INVOICE_TOTALS(SCOPE, W)                                                                            \
  "WITH " QR_WHOLE_SUMS(QR_DOC_FILTER " AND " QR_DOC_RATE SCOPE) "SELECT count(*) AS n,coalesce(sum(net_cents),0) " \
  "net_cents,coalesce(sum(tax_cents),0) tax_cents,coalesce(sum(total_cents),0) total_cents,"                      \
  "coalesce(sum(credited_cents),0) credited_cents,coalesce(sum(paid_cents),0) paid_cents,"                          \
  "coalesce(sum(balance_cents),0) balance_cents FROM inv WHERE ?6 IS ?6 AND " W

#define QR_DOCUMENT_LIST(KIND)                                                                              \
  "SELECT d.id AS id,d.number AS number,d.date AS date,json_extract(d.client_snapshot,'$.name') AS client,"  \
  "d.status AS status," QR_LINE_SUM("net_cents") " AS net_cents," QR_LINE_SUM("tax_cents")                  \
  " AS tax_cents," QR_LINE_SUM("total_cents") " AS total_cents FROM commercial_documents d WHERE d.kind='"    \
  KIND "' AND " QR_DOC_FILTER " AND " QR_DOC_RATE " ORDER BY d.date DESC,d.number"

#define QR_SIGNED(COLUMN) "sum(CASE kind WHEN 'credit' THEN -" COLUMN " ELSE " COLUMN " END) AS " COLUMN

constexpr std::string_view kTurnoverSql =
    "SELECT kind AS category,sum(net_cents) AS net_cents,sum(tax_cents) AS tax_cents,sum(total_cents) AS "
    "total_cents FROM (" QR_LINE_BASE ") GROUP BY kind ORDER BY kind";
#define QR_RECEIPTS(CLIENT)                                                                             \
  "SELECT id,date,number,client,method,reference,operator,amount_cents FROM (" QR_PAYMENT_BASE(CLIENT) \
  ") ORDER BY date DESC,id"
#define QR_METHODS(CLIENT)                                                                                   \
  "SELECT method,count(*) AS payment_count,sum(amount_cents) AS amount_cents FROM (" QR_PAYMENT_BASE(CLIENT) \
  ") GROUP BY method ORDER BY method"
constexpr std::string_view kReceiptsSql = QR_RECEIPTS(QR_ANY_CLIENT);
// Without the order of the list, the payments are counted and summed as they come, and neither
// the client's name nor the operator's is read for any of them.
constexpr std::string_view kReceiptsTotals =
    "SELECT count(*) AS n,coalesce(sum(amount_cents),0) amount_cents FROM (" QR_PAYMENT_BASE(QR_ANY_CLIENT) ")";
constexpr std::string_view kReceiptsOneClient = QR_RECEIPTS(QR_ONE_CLIENT);
constexpr std::string_view kMethodsSql = QR_METHODS(QR_ANY_CLIENT);
constexpr std::string_view kMethodsOneClient = QR_METHODS(QR_ONE_CLIENT);
// Rows of one description and unit under one item are one product; the item's identifier ends the
// order so that pages never share or skip a row.
constexpr std::string_view kProductsSql =
    "SELECT coalesce(x.item_id,'') AS item_id,coalesce((SELECT c.reference FROM catalog_items c WHERE "
    "c.id=x.item_id),'') AS reference,x.description AS description,x.unit AS unit," QR_SIGNED("quantity_milli") ","
    QR_SIGNED("net_cents") "," QR_SIGNED("tax_cents") "," QR_SIGNED("total_cents") " FROM (" QR_LINE_BASE
    ") x GROUP BY x.item_id,x.description,x.unit ORDER BY description,unit,item_id";
constexpr std::string_view kVatSql =
    "SELECT tax_bp," QR_SIGNED("net_cents") "," QR_SIGNED("tax_cents") "," QR_SIGNED("total_cents")
    ",sum(CASE kind WHEN 'credit' THEN total_cents ELSE 0 END) AS credited_cents FROM (" QR_LINE_BASE
    ") GROUP BY tax_bp ORDER BY tax_bp DESC";
// Two clients may share a name: the identifier settles their order.
constexpr std::string_view kClientsSql =
    "WITH " QR_SUMS(QR_DOC_FILTER " AND " QR_DOC_RATE " AND d.status='validated'", "") QR_INVOICES
    "SELECT client_id,client,count(*) AS invoice_count,sum(net_cents) AS net_cents,sum(tax_cents) AS tax_cents,"
    "sum(total_cents) AS total_cents,sum(credited_cents) AS credited_cents,sum(paid_cents) AS paid_cents,"
    "sum(balance_cents) AS balance_cents FROM inv WHERE status='validated' GROUP BY client_id ORDER BY "
    "client,client_id";
// The clients of kClientsSql in its order, each with the name it shows: the invoices are read as
// that statement reads them and grouped the same way, so that each group keeps the name of the
// same invoice, the last one read of its client.
constexpr std::string_view kClientNamesSql =
    "SELECT client_id,client FROM (SELECT d.client_id AS client_id,json_extract(d.client_snapshot,'$.name') AS "
    "client,d.status AS status FROM commercial_documents d WHERE d.kind='invoice' AND " QR_DOC_FILTER " AND "
    QR_DOC_RATE " AND d.status='validated' LIMIT -1 OFFSET 0) WHERE status='validated' GROUP BY client_id ORDER BY "
    "client,client_id";
// The money kinds read only validated invoices (and the overdue one only those already due), so
// the others are left before their amounts are summed; W still states the whole condition.
constexpr std::string_view kInvoicesSql = QR_INVOICE_ROWS("", "1=1");
constexpr std::string_view kOutstandingSql =
    QR_INVOICE_ROWS(" AND d.status='validated'", "status='validated' AND balance_cents>0");
constexpr std::string_view kUnpaidSql =
    QR_INVOICE_ROWS(" AND d.status='validated'", "status='validated' AND balance_cents>0 AND paid_cents=0");
constexpr std::string_view kOverdueSql = QR_INVOICE_ROWS(" AND d.status='validated' AND d.due_date<?6",
                                                         "status='validated' AND balance_cents>0 AND due_date<?6");
constexpr std::string_view kInvoicesTotals = QR_INVOICE_TOTALS("", "1=1");
constexpr std::string_view kOutstandingTotals =
    QR_INVOICE_TOTALS(" AND d.status='validated'", "status='validated' AND balance_cents>0");
constexpr std::string_view kUnpaidTotals =
    QR_INVOICE_TOTALS(" AND d.status='validated'", "status='validated' AND balance_cents>0 AND paid_cents=0");
constexpr std::string_view kQuotationsSql = QR_DOCUMENT_LIST("quotation");
constexpr std::string_view kCreditsSql = QR_DOCUMENT_LIST("credit");

constexpr auto kTurnoverColumns = std::to_array<std::string_view>({"category", "net_cents", "tax_cents", "total_cents"});
constexpr auto kReceiptsColumns = std::to_array<std::string_view>(
    {"id", "date", "number", "client", "method", "reference", "operator", "amount_cents"});
constexpr auto kInvoiceColumns = std::to_array<std::string_view>(
    {"id", "number", "date", "due_date", "client", "status", "net_cents", "tax_cents", "total_cents", "credited_cents",
     "paid_cents", "balance_cents", "days_overdue"});
constexpr auto kDocumentColumns = std::to_array<std::string_view>(
    {"id", "number", "date", "client", "status", "net_cents", "tax_cents", "total_cents"});
constexpr auto kClientsColumns = std::to_array<std::string_view>(
    {"client_id", "client", "invoice_count", "net_cents", "tax_cents", "total_cents", "credited_cents", "paid_cents",
     "balance_cents"});
constexpr auto kProductsColumns = std::to_array<std::string_view>(
    {"reference", "description", "unit", "quantity_milli", "net_cents", "tax_cents", "total_cents"});
constexpr auto kVatColumns =
    std::to_array<std::string_view>({"tax_bp", "net_cents", "tax_cents", "total_cents", "credited_cents"});
constexpr auto kMethodsColumns = std::to_array<std::string_view>({"method", "payment_count", "amount_cents"});

const std::array<ReportKind, 12> kKinds = {{
    {"turnover", "Chiffre d’affaires", "رقم المعاملات", kTurnoverColumns, kTurnoverSql, false, true},
    {"receipts", "Encaissements", "المقبوضات", kReceiptsColumns, kReceiptsSql, false, false, {}, kReceiptsOneClient, kReceiptsTotals},
    {"outstanding", "Restant à encaisser", "المتبقي للتحصيل", kInvoiceColumns, kOutstandingSql, true, false, kOutstandingTotals},
    {"invoices", "Factures", "الفواتير", kInvoiceColumns, kInvoicesSql, true, false, kInvoicesTotals},
    {"unpaid", "Factures impayées", "الفواتير غير المدفوعة", kInvoiceColumns, kUnpaidSql, true, false, kUnpaidTotals},
    {"overdue", "Échéances en retard", "الفواتير المتأخرة", kInvoiceColumns, kOverdueSql, true},
    {"quotations", "Devis", "عروض الأسعار", kDocumentColumns, kQuotationsSql, false},
    {"credits", "Avoirs", "الإشعارات الدائنة", kDocumentColumns, kCreditsSql, false},
    {"clients", "Ventes par client", "المبيعات حسب الزبون", kClientsColumns, kClientsSql, false, true},
    {"products", "Ventes par produit / service", "المبيعات حسب المنتج أو الخدمة", kProductsColumns, kProductsSql, false, true},
    {"vat", "TVA", "الضريبة على القيمة المضافة", kVatColumns, kVatSql, false, true},
    {"methods", "Paiements par mode", "الدفعات حسب الطريقة", kMethodsColumns, kMethodsSql, false, true, {}, kMethodsOneClient},
}};

// The dashboard: the figures over every validated invoice, and three lists of five that stream
// in their order and stop as soon as five rows qualify.
const DashboardStatements kDashboard{
    "WITH " QR_BALANCE_TOTALS("d.status='validated'")
    "SELECT coalesce(sum(total_cents),0) AS invoiced_cents,coalesce(sum(credited_cents),0) AS credited_cents,"
    "coalesce(sum(paid_cents),0) AS collected_cents,coalesce(sum(balance_cents),0) AS outstanding_cents,"
    "coalesce(sum(CASE WHEN balance_cents>0 AND due_date<?1 THEN 1 ELSE 0 END),0) AS overdue_count FROM inv",
    "SELECT (SELECT count(*) FROM clients WHERE active=1) active_clients,(SELECT count(*) FROM commercial_documents d "
    "WHERE kind='quotation' AND status IN('draft','sent') AND NOT EXISTS(SELECT 1 FROM commercial_documents i WHERE "
    "i.source_devis_id=d.id)) pending_count",
    "WITH " QR_TOTALS("1", "ORDER BY d.date DESC,d.number DESC") QR_INVOICES QR_FINANCIAL_COLUMNS "LIMIT 5",
    "WITH " QR_TOTALS("d.status='validated' AND d.due_date>=?1", "ORDER BY d.due_date,d.date DESC") QR_INVOICES
        QR_FINANCIAL_COLUMNS "WHERE balance_cents>0 LIMIT 5",
    "WITH " QR_TOTALS("d.status='validated' AND d.due_date<?1", "ORDER BY d.date DESC,d.number DESC") QR_INVOICES
        QR_FINANCIAL_COLUMNS "WHERE balance_cents>0 LIMIT 5",
    // The five newest payments are found on the payments table alone; only they reach the view.
    "SELECT h.* FROM (SELECT id FROM payments ORDER BY created_at DESC,id LIMIT 5) x JOIN payment_history h ON "
    "h.id=x.id ORDER BY h.created_at DESC,h.id",
};

}  // namespace

std::span<const ReportKind> report_kinds() { return kKinds; }

const ReportKind* find_report_kind(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

const DashboardStatements& dashboard_statements() { return kDashboard; }

std::string_view client_names_sql() { return kClientNamesSql; }

}  // namespace quillance::reports
