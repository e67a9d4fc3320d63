// The invoices as the money screens read them: the receivables page, the payable invoices of the
// payment form, the invoice a credit note starts from (validated invoices only), and the invoices
// page (drafts too). Each row is an invoice_financials row, and the six derived fields of every
// answered row come from derive_invoice_status, so every screen shows the same words.
//
// A page filtered on stored columns only is counted and read in SQL, so that it costs the rows it
// shows. A page filtered on a derived status (display, due or payment status, a money category)
// must know the statuses of every candidate to count them: the candidates and their sums are read
// in SQL, and their statuses and filters are the in-memory rule's own functions (invoice_status,
// in_invoice_category). Amounts are read as the JSON reader does: an integer beyond ±(2^53 − 1)
// comes back as a text, which the statuses count as 0 and the category tests refuse.
#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>

#include "commercial/handlers.hpp"
#include "core/dates.hpp"
#include "core/int128.hpp"
#include "core/parallel.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "core/text_case.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"

namespace quillance::commercial {

namespace {

// The validated credit notes' total of the invoice DOC (an alias of commercial_documents).
#define QUILLANCE_CREDITED_BY_INVOICE(DOC) QUILLANCE_MONEY_CREDITED_OF(DOC ".id")

// The invoices a list reads: the validated ones, or every invoice with its drafts.
#define QUILLANCE_VALIDATED "AND d.status='validated'"
#define QUILLANCE_WITH_DRAFTS ""

// One row per invoice in SCOPE with its three sums, each computed once: the OFFSET keeps this
// subquery from being merged into the statements below, which would evaluate a sum again at
// every place a status names it. In list order it streams, so a first page reads a few dozen rows.
#define QUILLANCE_SUMS(SCOPE, WHERE, ORDER, CREDITED)                                                     \
  "sums AS (SELECT d.id AS id,d.number AS number,d.client_id AS client_id,json_extract(d.client_snapshot,"  \
  "'$.name') AS client,d.date AS date,d.due_date AS due_date,d.status AS status,d.source_devis_id AS "      \
  "source_devis_id,d.created_at AS created_at,d.validated_at AS validated_at,(SELECT SUM(l.total_cents) "   \
  "FROM commercial_document_lines l WHERE l.document_id=d.id) AS lines_total,"                              \
  QUILLANCE_MONEY_PAID_OF("d.id") " AS paid," CREDITED " AS credited FROM commercial_documents d WHERE "   \
  "d.kind='invoice' " SCOPE " " WHERE " " ORDER " LIMIT -1 OFFSET 0),"

// The list's own filters on stored columns: ?2 the lower-cased search in the number or the
// client's name (instr, so '%' and '_' are plain characters), ?6 the client, ?7 and ?8 the dates.
#define QUILLANCE_COVERED_FILTERS "AND (?6='' OR d.client_id=?6) AND (?7='' OR d.date>=?7) AND (?8='' OR d.date<=?8)"
#define QUILLANCE_STORED_FILTERS                                                                          \
  QUILLANCE_COVERED_FILTERS " AND (?2='' OR "                                                              \
  "instr(unicode_lower(CASE WHEN typeof(d.number)='text' THEN d.number ELSE '' END),?2)>0 OR "             \
  "instr(unicode_lower(CASE WHEN typeof(json_extract(d.client_snapshot,'$.name'))='text' THEN "             \
  "json_extract(d.client_snapshot,'$.name') ELSE '' END),?2)>0)"

// What the derived filters already tell of the stored status: only a draft is shown as 'draft',
// paid as 'draft' and due 'not_applicable', and only a validated invoice is in a money category.
// The derived filters still decide; these let a list skip an invoice before summing its amounts.
#define QUILLANCE_STATUS_FILTERS                                                                            \
  "AND (?3 ='all' OR (?3='draft')=(d.status IS NOT 'validated')) AND (?4 ='all' OR "          \
  "(?4='not_applicable')=(d.status IS NOT 'validated')) AND (?5 ='all' OR (?5='draft')=(d.status IS " \
  "NOT 'validated')) AND (?9 ='all' OR d.status='validated')"

#define QUILLANCE_NEWEST_FIRST "ORDER BY d.date DESC,d.number DESC"

// The invoice_financials columns. Only a validated invoice with lines has a balance row; any
// other invoice shows nothing paid or credited and its lines' total as its balance.
#define QUILLANCE_BALANCED "status='validated' AND lines_total IS NOT NULL"
#define QUILLANCE_AMOUNTS                                                                                  \
  "rows AS (SELECT id,number,client_id,client,date,due_date,status,source_devis_id,created_at,validated_at," \
  "COALESCE(lines_total,0) AS total_cents,CASE WHEN " QUILLANCE_BALANCED " THEN credited ELSE 0 END AS "    \
  "credited_cents,COALESCE(lines_total,0)-CASE WHEN " QUILLANCE_BALANCED " THEN credited ELSE 0 END AS "    \
  "net_after_credits_cents,CASE WHEN " QUILLANCE_BALANCED " THEN paid ELSE 0 END AS paid_cents,CASE WHEN "  \
  QUILLANCE_BALANCED " THEN lines_total-paid-credited ELSE COALESCE(lines_total,0) END AS balance_cents "   \
  "FROM sums),"

// The amounts as the JSON reader hands them on (NULL where it would give a text), the days from
// the due date to ?1 (0 for a due date that is not a valid date: date() alone lets 02-30 pass,
// a modifier makes it roll over to March and so differ), then the statuses: a draft's are
// 'not_applicable' and 'draft' whatever its amounts.
#define QUILLANCE_STATUSES                                                                                  \
  "safe AS (SELECT rows.*,CASE WHEN total_cents BETWEEN -9007199254740991 AND 9007199254740991 THEN "         \
  "total_cents END AS t,CASE WHEN credited_cents BETWEEN -9007199254740991 AND 9007199254740991 THEN "        \
  "credited_cents END AS c,CASE WHEN paid_cents BETWEEN -9007199254740991 AND 9007199254740991 THEN "         \
  "paid_cents END AS p,CASE WHEN balance_cents BETWEEN -9007199254740991 AND 9007199254740991 THEN "          \
  "balance_cents END AS b,typeof(due_date)='text' AS has_due,CASE WHEN typeof(due_date)='text' AND "          \
  "length(due_date)=10 AND due_date>='1900' AND date(due_date,'+0 days')=due_date THEN "                     \
  "CAST(julianday(?1)-julianday(due_date) AS INTEGER) ELSE 0 END AS days FROM rows),"                         \
  "due AS (SELECT safe.*,CASE WHEN status IS NOT 'validated' THEN 'not_applicable' WHEN COALESCE(b,0)<=0 "   \
  "THEN 'settled' WHEN NOT has_due THEN 'no_due' WHEN days>=1 THEN 'overdue' WHEN days>=-7 THEN 'due_soon' "   \
  "ELSE 'upcoming' END AS due_st FROM safe),"                                                                 \
  "derived AS (SELECT due.*,CASE WHEN status IS NOT 'validated' THEN 'draft' WHEN COALESCE(c,0)>=1 AND "   \
  "COALESCE(c,0)=COALESCE(t,0) THEN 'credited' WHEN COALESCE(b,0)=0 THEN 'paid' WHEN COALESCE(p,0)>=1 THEN "  \
  "'partial' ELSE 'unpaid' END AS pay_st,CASE WHEN status IS NOT 'validated' THEN 'draft' WHEN "              \
  "COALESCE(c,0)>=1 AND COALESCE(c,0)=COALESCE(t,0) THEN 'credited' WHEN COALESCE(b,0)=0 THEN 'paid' WHEN "   \
  "due_st='overdue' THEN 'overdue' WHEN COALESCE(p,0)>=1 THEN 'partial' ELSE 'validated' END AS shown_st "   \
  "FROM due) "

// ?3 display status, ?4 due status, ?5 payment status, ?9 the category ('all' for any). A
// draft owes nothing yet: no money category keeps it, whatever its lines add up to.
#define QUILLANCE_DERIVED_FILTERS                                                                         \
  "WHERE (?3 ='all' OR shown_st=?3) AND (?4 ='all' OR due_st=?4) AND (?5 ='all' OR "    \
  "pay_st=?5) AND CASE WHEN ?9 ='all' THEN 1 WHEN status IS NOT 'validated' THEN 0 ELSE CASE ?9 WHEN " \
  "'outstanding' THEN b>=1 WHEN 'unpaid' THEN p=0 AND b>=1 WHEN 'partial' THEN p>=1 AND b>=1 WHEN "           \
  "'overdue' THEN due_st='overdue' WHEN 'due_soon' THEN due_st='due_soon' ELSE 0 END END"

#define QUILLANCE_ROW_COLUMNS                                                                           \
  "SELECT id,number,client_id,client,date,due_date,status,source_devis_id,created_at,validated_at,"     \
  "total_cents,credited_cents,net_after_credits_cents,paid_cents,balance_cents FROM derived "

// The page, the page when no derived status is filtered on (its sums are read for its own rows
// only), the count and the count without a filter on the derived statuses (which needs no sum
// at all; it binds ?1 to ?8 of the others and leaves ?1 and ?3 to ?5 unused) of the invoices in
// SCOPE.
#define QUILLANCE_PAGE_SUMMED(WITH, CREDITED, SCOPE)                                                  \
  WITH QUILLANCE_SUMS(SCOPE, QUILLANCE_STORED_FILTERS " " QUILLANCE_STATUS_FILTERS, QUILLANCE_NEWEST_FIRST, \
                      CREDITED)                                                                         \
  QUILLANCE_AMOUNTS QUILLANCE_STATUSES QUILLANCE_ROW_COLUMNS QUILLANCE_DERIVED_FILTERS " LIMIT ?10 OFFSET ?11"
// Every page, with or without a filter on a derived status, reaches each invoice's credit notes
// through their index on the invoice: a first page reads the few dozen invoices it scans, never
// every credit note before its first row.
#define QUILLANCE_PAGE(SCOPE) QUILLANCE_PAGE_SUMMED("WITH ", QUILLANCE_CREDITED_BY_INVOICE("d"), SCOPE)
#define QUILLANCE_PAGE_STORED(SCOPE) QUILLANCE_PAGE(SCOPE)
#define QUILLANCE_COUNT_STORED(SCOPE) \
  "SELECT count(*) AS n FROM commercial_documents d WHERE d.kind='invoice' " SCOPE " " QUILLANCE_STORED_FILTERS
// Without a search the count reads the index on (kind, status, date, client_id) alone; the search
// names the number and the snapshot's client name, which only the table row holds, and even an
// empty search keeps the planner reading every row.
#define QUILLANCE_COUNT_UNSEARCHED(SCOPE) \
  "SELECT count(*) AS n FROM commercial_documents d WHERE d.kind='invoice' " SCOPE " " QUILLANCE_COVERED_FILTERS

// The invoices in SCOPE that the stored filters keep, in list order, with what their statuses
// and the search need; the client snapshot only when there is a search (?2).
#define QUILLANCE_CANDIDATES(SCOPE)                                                                      \
  "SELECT d.id,d.number,d.status,d.due_date,CASE WHEN ?2='' THEN NULL ELSE d.client_snapshot END FROM "   \
  "commercial_documents d WHERE d.kind='invoice' " SCOPE " " QUILLANCE_COVERED_FILTERS " "                 \
  QUILLANCE_STATUS_FILTERS " " QUILLANCE_NEWEST_FIRST
#define QUILLANCE_ONE(SCOPE) \
  "WITH " QUILLANCE_SUMS(SCOPE, "AND d.id=?2", "", QUILLANCE_CREDITED_BY_INVOICE("d")) QUILLANCE_AMOUNTS QUILLANCE_STATUSES QUILLANCE_ROW_COLUMNS

struct PageStatements {
  std::string_view page_stored;
  std::string_view count_stored;
  std::string_view count_unsearched;
  std::string_view candidates;
  std::string_view one;
};

constexpr PageStatements kValidatedPage{
    QUILLANCE_PAGE_STORED(QUILLANCE_VALIDATED), QUILLANCE_COUNT_STORED(QUILLANCE_VALIDATED),
    QUILLANCE_COUNT_UNSEARCHED(QUILLANCE_VALIDATED), QUILLANCE_CANDIDATES(QUILLANCE_VALIDATED),
    QUILLANCE_ONE(QUILLANCE_VALIDATED)};
constexpr PageStatements kEveryPage{
    QUILLANCE_PAGE_STORED(QUILLANCE_WITH_DRAFTS), QUILLANCE_COUNT_STORED(QUILLANCE_WITH_DRAFTS),
    QUILLANCE_COUNT_UNSEARCHED(QUILLANCE_WITH_DRAFTS), QUILLANCE_CANDIDATES(QUILLANCE_WITH_DRAFTS),
    QUILLANCE_ONE(QUILLANCE_WITH_DRAFTS)};

constexpr std::string_view kOne = kValidatedPage.one;
constexpr std::string_view kAnyOne = kEveryPage.one;

// The unpaged lists read every validated invoice: there one pass over the payments and one over
// the credit notes cost less than two lookups per invoice. ?1 is 1 to keep only the invoices with
// a balance of at least 1 cent (as the JSON reader hands it on: an integer, not a text).
constexpr std::string_view kWhole =
    "WITH " QUILLANCE_MONEY_BY_INVOICE
    "sums AS MATERIALIZED (SELECT d.id AS id,d.number AS number,d.client_id AS client_id,"
    "json_extract(d.client_snapshot,'$.name') AS client,d.date AS date,d.due_date AS due_date,d.status AS status,"
    "d.source_devis_id AS source_devis_id,d.created_at AS created_at,d.validated_at AS validated_at,(SELECT "
    "SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=d.id) AS lines_total,COALESCE(p.cents,0) "
    "AS paid,COALESCE(cr.cents,0) AS credited FROM commercial_documents d LEFT JOIN paid p ON p.id=d.id LEFT JOIN "
    "credited cr ON cr.id=d.id WHERE d.kind='invoice' AND d.status='validated'),"
    QUILLANCE_AMOUNTS
    "kept AS (SELECT * FROM rows WHERE ?1=0 OR balance_cents BETWEEN 1 AND 9007199254740991) "
    "SELECT * FROM kept ORDER BY date DESC,number DESC";

#undef QUILLANCE_PAGE
#undef QUILLANCE_PAGE_STORED
#undef QUILLANCE_PAGE_SUMMED
#undef QUILLANCE_CREDITED_BY_INVOICE
#undef QUILLANCE_CANDIDATES
#undef QUILLANCE_ONE
#undef QUILLANCE_COUNT_STORED
#undef QUILLANCE_COUNT_UNSEARCHED
#undef QUILLANCE_COVERED_FILTERS
#undef QUILLANCE_VALIDATED
#undef QUILLANCE_WITH_DRAFTS
#undef QUILLANCE_BALANCED
#undef QUILLANCE_SUMS
#undef QUILLANCE_STORED_FILTERS
#undef QUILLANCE_STATUS_FILTERS
#undef QUILLANCE_NEWEST_FIRST
#undef QUILLANCE_AMOUNTS
#undef QUILLANCE_STATUSES
#undef QUILLANCE_DERIVED_FILTERS
#undef QUILLANCE_ROW_COLUMNS

// ?1 to ?9 of the statements above.
std::vector<core::SqlValue> filter_values(const InvoiceFilter& f, std::string_view today) {
  return {std::string(today), f.search, f.status, f.due_status, f.payment_status,
          f.client_id,        f.date_start, f.date_end, f.category};
}

void derive_all(json& rows, std::string_view today) {
  for (json& row : rows) row.update(derive_invoice_status(row, today));
}

// "all" and "" both mean any value.
bool any(const std::string& wanted) { return wanted == "all"; }

// ---- Pages filtered on a derived status ---------------------------------------------------------
//
// Such a page has to know every candidate invoice's statuses to count them, so each one's lines,
// payments and credit notes are summed. Looked up one invoice at a time, five years of invoices
// cost three index searches each; past a few thousand candidates, one pass over each table's
// index, grouped by invoice, costs less. Either way the sums are those of the one-row statement,
// and the statuses and filters are derive_invoice_status's and the in-memory filter's own.

// Past this many candidates the sums come from whole passes.
constexpr std::size_t kSummedByPass = 8000;

// The three sums of each invoice of the JSON array ?1, in its order, as QUILLANCE_SUMS reads
// them. One statement for all: each statement outside a transaction takes and drops the read
// lock, which costs more than the sums of one invoice.
constexpr std::string_view kSumsOfList =
    "SELECT (SELECT SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=j.value),"
    QUILLANCE_MONEY_PAID_OF("j.value") "," QUILLANCE_MONEY_CREDITED_OF("j.value") " FROM json_each(?1) j ORDER BY j.key";
// The same sums for every document that has any, one pass over each index, in id order.
constexpr std::string_view kLinesByDocument =
    "SELECT document_id,SUM(total_cents) FROM commercial_document_lines GROUP BY document_id ORDER BY document_id";
// The payments and credit notes by invoice are kPaidByInvoice, kReversedByInvoice and
// kCreditedByInvoice (commercial.hpp).
// The client name of each snapshot text of the JSON array ?1, in its order.
constexpr std::string_view kSnapshotNames = "SELECT json_extract(j.value,'$.name') FROM json_each(?1) j ORDER BY j.key";

// The same reads for one value ?1.
constexpr std::string_view kSumsOfOne =
    "SELECT (SELECT SUM(l.total_cents) FROM commercial_document_lines l WHERE l.document_id=?1)," QUILLANCE_MONEY_PAID_OF("?1")
    "," QUILLANCE_MONEY_CREDITED_OF("?1");
constexpr std::string_view kSnapshotName = "SELECT json_extract(?1,'$.name')";

// Runs `listed` over the JSON array of the texts `values`, handing `each` the i-th row. A text
// that is not well-formed UTF-8 cannot travel in JSON unchanged: then every value is read on its
// own by `one`, which binds it as it is.
template <class Each>
core::Status for_each_listed(core::Connection& db, std::string_view listed, std::string_view one, const json& values,
                             Each each) {
  if (values.empty()) return {};
  bool whole = true;
  for (const json& v : values) whole = whole && core::is_valid_utf8(v.get_ref<const std::string&>());
  if (whole) {
    auto st = db.prepare_cached(listed);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind(1, std::string_view(values.dump())); !b) return core::pass_db(b);
    for (std::size_t i = 0;; ++i) {
      auto more = st->step();
      if (!more) return core::pass_db(more);
      if (!*more) return i == values.size() ? core::Status() : std::unexpected(core::storage_error());
      if (auto e = each(i, *st); !e) return e;
    }
  }
  auto st = db.prepare_cached(one);
  if (!st) return core::pass_db(st);
  for (std::size_t i = 0; i < values.size(); ++i) {
    sqlite3_reset(st->get());
    if (auto b = st->bind(1, std::string_view(values[i].get_ref<const std::string&>())); !b) return core::pass_db(b);
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) return std::unexpected(core::storage_error());
    if (auto e = each(i, *st); !e) return e;
  }
  return {};
}

struct Candidate {
  std::string id;
  bool validated = false;
  std::optional<std::string> due_date;  // when it is a text
  std::optional<std::int64_t> lines_total;
  std::int64_t paid = 0;
  std::int64_t credited = 0;
};

// A text column, or "" for anything else (as the statements' CASE typeof(...)='text' reads it).
std::string_view text_column(const core::Statement& st, int i) {
  if (st.column_type(i) != SQLITE_TEXT) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), i));
  return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), i)));
}

// Looks a row's text up without copying it first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

bool holds(std::string_view text, const std::string& search) {
  return core::lower_text(text).find(search) != std::string::npos;
}

// The candidates in list order. With a search, an invoice whose number does not hold it waits
// for its snapshot's client name; invoices of one client mostly share one snapshot text, so each
// distinct text is read once, all of them by one statement.
core::Result<std::vector<Candidate>> read_candidates(core::Connection& db, const PageStatements& sql,
                                                     const InvoiceFilter& f, std::string_view today) {
  std::vector<Candidate> read;
  read.reserve(1024);
  std::vector<std::ptrdiff_t> snapshot_of;  // per candidate: -1 when kept, else its snapshot's index
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> snapshot_index;
  json snapshots = json::array();
  {
    auto st = db.prepare_cached(sql.candidates);
    if (!st) return core::pass_db(st);
    if (auto b = st->bind_all(filter_values(f, today)); !b) return core::pass_db(b);
    for (;;) {
      auto more = st->step();
      if (!more) return core::pass_db(more);
      if (!*more) break;
      std::ptrdiff_t waits = -1;
      if (!f.search.empty() && !holds(text_column(*st, 1), f.search)) {
        if (st->column_type(4) != SQLITE_TEXT) continue;  // no name to search
        const std::string_view snapshot = text_column(*st, 4);
        auto it = snapshot_index.find(snapshot);
        if (it == snapshot_index.end()) {
          it = snapshot_index.emplace(std::string(snapshot), snapshots.size()).first;
          snapshots.push_back(it->first);
        }
        waits = static_cast<std::ptrdiff_t>(it->second);
      }
      Candidate c;
      c.id = st->column_text(0);
      c.validated = text_column(*st, 2) == "validated";
      if (st->column_type(3) == SQLITE_TEXT) c.due_date = std::string(text_column(*st, 3));
      read.push_back(std::move(c));
      snapshot_of.push_back(waits);
    }
  }
  if (snapshots.empty()) return read;
  std::vector<bool> named(snapshots.size(), false);
  auto each_name = [&](std::size_t i, const core::Statement& st) -> core::Status {
    if (i >= named.size()) return std::unexpected(core::storage_error());
    // A name read as the row reader reads it: ill-formed bytes made whole first.
    core::JsonCell cell;
    if (!core::read_json_cell(st, 0, cell)) return std::unexpected(core::storage_error());
    named[i] = cell.is_text() && holds(cell.text, f.search);
    return {};
  };
  if (auto n = for_each_listed(db, kSnapshotNames, kSnapshotName, snapshots, each_name); !n) return core::pass(n);
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (snapshot_of[i] < 0 || named[static_cast<std::size_t>(snapshot_of[i])]) out.push_back(std::move(read[i]));
  }
  return out;
}

// The sums of each candidate, looked up one by one in one statement.
core::Status sum_each(core::Connection& db, std::vector<Candidate>& candidates) {
  json ids = json::array();
  for (const Candidate& c : candidates) ids.push_back(c.id);
  return for_each_listed(db, kSumsOfList, kSumsOfOne, ids, [&](std::size_t i, const core::Statement& st) -> core::Status {
    if (i >= candidates.size()) return std::unexpected(core::storage_error());
    Candidate& c = candidates[i];
    if (st.column_type(0) == SQLITE_INTEGER) c.lines_total = st.column_int64(0);
    else if (st.column_type(0) != SQLITE_NULL) return std::unexpected(core::storage_error());
    c.paid = st.column_int64(1);
    c.credited = st.column_int64(2);
    return {};
  });
}

// One grouped pass's rows, in its order (by id, in byte order).
using PassRows = std::vector<std::pair<std::string, std::int64_t>>;

core::Status read_pass(core::Connection& db, std::string_view sql, PassRows& out) {
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    if (st->column_type(1) != SQLITE_INTEGER) return std::unexpected(core::storage_error());
    out.emplace_back(std::string(text_column(*st, 0)), st->column_int64(1));
  }
}

// A pass's rows met with the candidates sorted by id (both in byte order): each sum is handed to
// its candidate by `set`.
template <class Set>
void merge_pass(const PassRows& rows, const std::vector<Candidate*>& by_id, Set set) {
  std::size_t at = 0;
  for (const auto& [id, value] : rows) {
    while (at < by_id.size() && by_id[at]->id < id) ++at;
    if (at < by_id.size() && by_id[at]->id == id) set(*by_id[at], value);
  }
}

// The lines' pass in three parts by document, each a range of the same index in the same order,
// for readers side by side; every stored identifier falls in one of them.
constexpr std::array<std::string_view, 3> kLinesByDocumentParts = {
    "SELECT document_id,SUM(total_cents) FROM commercial_document_lines WHERE document_id<'6' GROUP BY document_id "
    "ORDER BY document_id",
    "SELECT document_id,SUM(total_cents) FROM commercial_document_lines WHERE document_id>='6' AND document_id<'b' "
    "GROUP BY document_id ORDER BY document_id",
    "SELECT document_id,SUM(total_cents) FROM commercial_document_lines WHERE document_id>='b' GROUP BY document_id "
    "ORDER BY document_id"};

// The passes' rows: the lines (in parts or whole), the payments, the reversed payments and the
// credit notes, each with the status of its reading.
struct Passes {
  std::vector<PassRows> lines;
  PassRows paid, reversed, credited;
  std::vector<core::Status> lines_read;
  core::Status paid_read, reversed_read, credited_read;
};

// The passes side by side on readers that see what `db` sees; nullopt when they cannot be had.
std::optional<Passes> read_passes_beside(core::Connection& db, std::int64_t beside_bytes) {
  constexpr std::size_t kTasks = kLinesByDocumentParts.size() + 3;
  auto readers =
      database::readers_beside(db, std::clamp<unsigned>(core::usable_cores(), 1U, kTasks), beside_bytes);
  if (!readers || readers->size() < 2) return std::nullopt;
  Passes p;
  p.lines.resize(kLinesByDocumentParts.size());
  p.lines_read.resize(kLinesByDocumentParts.size());
  core::run_on_readers(readers->all(), kTasks, [&](core::Connection& reader, std::size_t k) {
    const std::size_t parts = kLinesByDocumentParts.size();
    core::Status& status = k < parts ? p.lines_read[k] : k == parts ? p.paid_read : k == parts + 1 ? p.reversed_read
                                                                                                     : p.credited_read;
    try {
      if (k < parts) status = read_pass(reader, kLinesByDocumentParts[k], p.lines[k]);
      else if (k == parts) status = read_pass(reader, kPaidByInvoice, p.paid);
      else if (k == parts + 1) status = read_pass(reader, kReversedByInvoice, p.reversed);
      else status = read_pass(reader, kCreditedByInvoice, p.credited);
    } catch (...) {
      status = std::unexpected(core::storage_error());
    }
  });
  return p;
}

// The same passes one after the other on `db`, as far as the first failure.
Passes read_passes(core::Connection& db) {
  Passes p;
  p.lines.resize(1);
  p.lines_read.resize(1);
  p.lines_read[0] = read_pass(db, kLinesByDocument, p.lines[0]);
  if (p.lines_read[0]) p.paid_read = read_pass(db, kPaidByInvoice, p.paid);
  if (p.lines_read[0] && p.paid_read) p.reversed_read = read_pass(db, kReversedByInvoice, p.reversed);
  if (p.lines_read[0] && p.paid_read && p.reversed_read) p.credited_read = read_pass(db, kCreditedByInvoice, p.credited);
  return p;
}

// The sums of every candidate from whole passes. A pass also sums documents that are not
// candidates; should the lines' or the payments' fail (an overflowing quotation), the candidates
// are summed one by one instead, as the page would sum them.
core::Status sum_by_pass(core::Connection& db, std::vector<Candidate>& candidates, std::int64_t beside_bytes) {
  std::vector<Candidate*> by_id;
  by_id.reserve(candidates.size());
  for (Candidate& c : candidates) by_id.push_back(&c);
  std::sort(by_id.begin(), by_id.end(), [](const Candidate* a, const Candidate* b) { return a->id < b->id; });
  auto beside = read_passes_beside(db, beside_bytes);
  const Passes p = beside ? std::move(*beside) : read_passes(db);
  const bool lines_read = std::all_of(p.lines_read.begin(), p.lines_read.end(), [](const core::Status& s) { return bool(s); });
  if (!lines_read || !p.paid_read) return sum_each(db, candidates);
  if (!p.reversed_read) return p.reversed_read;
  if (!p.credited_read) return p.credited_read;
  for (const PassRows& part : p.lines) merge_pass(part, by_id, [](Candidate& c, std::int64_t v) { c.lines_total = v; });
  merge_pass(p.paid, by_id, [](Candidate& c, std::int64_t v) { c.paid = v; });
  merge_pass(p.reversed, by_id, [](Candidate& c, std::int64_t v) { c.paid -= v; });
  merge_pass(p.credited, by_id, [](Candidate& c, std::int64_t v) { c.credited = v; });
  return {};
}

// An amount as a row hands it on: absent beyond what a JSON reader keeps as an integer.
std::optional<std::int64_t> as_read(core::i128 v) {
  if (v < -core::kMaxJsonSafeInteger || v > core::kMaxJsonSafeInteger) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A candidate's money as its invoice_financials row holds it: only a validated invoice with lines
// has a balance row; any other shows nothing paid or credited and its lines' total as balance.
InvoiceMoney money_of(const Candidate& c) {
  InvoiceMoney m;
  m.validated = c.validated;
  const bool balanced = c.validated && c.lines_total.has_value();
  const core::i128 total = c.lines_total.value_or(0);
  m.total = as_read(total);
  m.credited = as_read(balanced ? c.credited : 0);
  m.paid = as_read(balanced ? c.paid : 0);
  m.balance = as_read(balanced ? total - c.paid - c.credited : total);
  if (c.due_date) m.due_date = *c.due_date;
  return m;
}

bool derived_pass(const Candidate& c, const InvoiceFilter& f, std::string_view today) {
  const InvoiceMoney money = money_of(c);
  const InvoiceStatus status = invoice_status(money, today);
  if (f.status != "all" && status.display_status != f.status) return false;
  if (f.due_status != "all" && status.due_status != f.due_status) return false;
  if (f.payment_status != "all" && status.payment_status != f.payment_status) return false;
  return in_invoice_category(money, status.due_status, f.category);
}

// The PagedResult of a filter on a derived status: every candidate counted, the page's rows read
// whole by the one-row statement.
core::Result<json> page_derived(core::Connection& db, const PageStatements& sql, const InvoiceFilter& f,
                                std::string_view today, InvoiceSums sums) {
  auto candidates = read_candidates(db, sql, f, today);
  if (!candidates) return core::pass(candidates);
  if (sums == InvoiceSums::chosen)
    sums = candidates->size() > kSummedByPass ? InvoiceSums::by_pass : InvoiceSums::one_by_one;
  auto summed = sums == InvoiceSums::one_by_one ? sum_each(db, *candidates)
                                                : sum_by_pass(db, *candidates,
                                                              sums == InvoiceSums::by_pass_beside ? 0 : database::kSideBySideBytes);
  if (!summed) return core::pass(summed);
  std::vector<const Candidate*> kept;
  for (const Candidate& c : *candidates) {
    if (derived_pass(c, f, today)) kept.push_back(&c);
  }
  const auto total = static_cast<std::int64_t>(kept.size());
  const std::int64_t pages = std::max<std::int64_t>(1, (total + f.page_size - 1) / f.page_size);
  const std::int64_t page = std::min(f.page, pages);
  json rows = json::array();
  for (std::int64_t i = (page - 1) * f.page_size; i < total && i < page * f.page_size; ++i) {
    auto one = core::query_json(db, sql.one, {std::string(today), kept[static_cast<std::size_t>(i)]->id});
    if (!one) return core::pass(one);
    if (one->size() != 1) return std::unexpected(core::storage_error());
    rows.push_back(std::move((*one)[0]));
  }
  derive_all(rows, today);
  return json{{"rows", std::move(rows)}, {"total", total}, {"page", page}, {"page_size", f.page_size}, {"pages", pages}};
}

// The PagedResult of the list arguments over the invoices the statements read.
core::Result<json> page_rows(core::Connection& db, const PageStatements& sql, const json& args, std::string_view today,
                             InvoiceSums sums) {
  auto filter = read_invoice_filter(args);
  if (!filter) return core::pass(filter);
  const InvoiceFilter& f = *filter;
  const bool stored_only = any(f.status) && any(f.due_status) && any(f.payment_status) && any(f.category);
  if (!stored_only) return page_derived(db, sql, f, today, sums);
  auto values = filter_values(f, today);
  values.pop_back();
  const std::string_view count = f.search.empty() ? sql.count_unsearched : sql.count_stored;
  auto counted = core::query_json(db, count, values);
  if (!counted) return core::pass(counted);
  if (counted->size() != 1 || !(*counted)[0]["n"].is_number_integer()) return std::unexpected(core::storage_error());
  const std::int64_t total = (*counted)[0]["n"].get<std::int64_t>();
  const std::int64_t pages = std::max<std::int64_t>(1, (total + f.page_size - 1) / f.page_size);
  const std::int64_t page = std::min(f.page, pages);
  values = filter_values(f, today);
  values.emplace_back(f.page_size);
  values.emplace_back((page - 1) * f.page_size);
  auto rows = core::query_json(db, sql.page_stored, values);
  if (!rows) return core::pass(rows);
  derive_all(*rows, today);
  return json{{"rows", std::move(*rows)}, {"total", total}, {"page", page}, {"page_size", f.page_size}, {"pages", pages}};
}

// Every validated invoice, or those left to pay, in list order.
core::Result<json> whole_list(core::Connection& db, std::string_view today, bool payable_only) {
  auto rows = core::query_json(db, kWhole, {std::int64_t{payable_only ? 1 : 0}});
  if (!rows) return core::pass(rows);
  derive_all(*rows, today);
  return rows;
}

core::Result<std::optional<json>> one_row(core::Connection& db, std::string_view sql, std::string_view id,
                                          std::string_view today) {
  auto rows = core::query_json(db, sql, {std::string(today), std::string(id)});
  if (!rows) return core::pass(rows);
  if (rows->empty()) return std::optional<json>();
  json row = std::move((*rows)[0]);
  row.update(derive_invoice_status(row, today));
  return std::optional<json>(std::move(row));
}

}  // namespace

core::Result<json> validated_invoices(core::Connection& db, std::string_view today) {
  return whole_list(db, today, false);
}

core::Result<json> payable_invoices(core::Connection& db, std::string_view today) {
  return whole_list(db, today, true);
}

core::Result<std::optional<json>> validated_invoice(core::Connection& db, std::string_view id, std::string_view today) {
  return one_row(db, kOne, id, today);
}

core::Result<std::optional<json>> invoice_row(core::Connection& db, std::string_view id, std::string_view today) {
  return one_row(db, kAnyOne, id, today);
}

core::Result<json> page_invoices(core::Connection& db, const json& args, std::string_view today, bool with_drafts,
                                 InvoiceSums sums) {
  auto paged = page_rows(db, with_drafts ? kEveryPage : kValidatedPage, args, today, sums);
  if (!paged) return core::pass(paged);
  if (with_drafts) {
    for (json& row : (*paged)["rows"]) row.erase("days_overdue");
  }
  return paged;
}

core::Result<json> page_validated_invoices(core::Connection& db, const json& args, std::string_view today) {
  return page_invoices(db, args, today, false, InvoiceSums::chosen);
}

core::Result<json> page_all_invoices(core::Connection& db, const json& args, std::string_view today) {
  return page_invoices(db, args, today, true, InvoiceSums::chosen);
}

}  // namespace quillance::commercial
