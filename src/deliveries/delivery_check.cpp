// The proof that the stored delivery records agree with each other: quantities against order
// states, every note against its order, its fields, its lines and its reversal, reversals and
// closures against the audit log, and the yearly numbering against the numbered notes. It runs
// at every opening of a file and inside every delivery write, on the caller's transaction, and
// only reads.
//
// Every answer is the one the rows give when read as query_json reads them (core::JsonCell: integers beyond
// 2^53 as decimal texts, blobs as null, a floating-point value anywhere in a result as
// "STORAGE_ERROR"), but the notes are streamed rather than loaded whole, and the questions about
// the quantity views and the audit log are asked in forms that the database answers from
// indexes it builds once per question instead of rescanning a table for every row:
// - the views delivery_quantities / delivery_remaining, which match note lines and closures by
//   order_line_id, a column no index starts with, become one grouped sum by order line;
// - each audit lookup becomes a lookup in the materialized audit records of the one action it
//   asks about.
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/records.hpp"
#include "deliveries/store.hpp"
#include "state/scoped_verification.hpp"

namespace quillance::deliveries {

namespace {

// Step 1: a negative quantity, something left on a closed order, something delivered or closed
// on an order that is neither confirmed nor closed, or a closure of an order that is not closed.
// The quantities of every order line are summed in one grouped pass over the order lines (with
// their order's status), the counting note lines and the closures; a group without an order
// line is no row of the views.
constexpr const char* kQuantityStates =
    "WITH u AS (SELECT s.id k,1 line,s.quantity_milli o,0 d,0 c,o.status st FROM sales_order_lines s LEFT JOIN "
    "sales_orders o ON o.id=s.order_id UNION ALL SELECT l.order_line_id,0,0,l.quantity_milli,0,NULL FROM "
    "delivery_note_lines l JOIN delivery_notes n ON n.id=l.delivery_id WHERE n.status='confirmed' AND NOT "
    "EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id) UNION ALL SELECT order_line_id,0,0,0,"
    "quantity_milli,NULL FROM order_line_closures),"
    "q AS (SELECT max(st) status,sum(d) delivered_milli,sum(c) closed_milli,sum(o)-sum(d)-sum(c) remaining_milli "
    "FROM u GROUP BY k HAVING max(line)=1) "
    "SELECT EXISTS(SELECT 1 FROM q WHERE delivered_milli<0 OR closed_milli<0 OR remaining_milli<0 OR "
    "(status='closed' AND remaining_milli<>0) OR (status NOT IN('confirmed','closed') AND (delivered_milli<>0 OR "
    "closed_milli<>0))) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x JOIN sales_orders o ON o.id=x.order_id WHERE o.status<>'closed')";

// Step 2: whether any note has a floating-point value, which fails the reading of all notes.
constexpr const char* kNoteReals =
    "SELECT EXISTS(SELECT 1 FROM delivery_notes WHERE 'real' IN(typeof(id),typeof(order_id),typeof(number),"
    "typeof(number_year),typeof(number_seq),typeof(date),typeof(status),typeof(revision),typeof(client_snapshot),"
    "typeof(company_snapshot),typeof(recipient_name),typeof(received_date),typeof(recipient_capacity),"
    "typeof(recipient_reference),typeof(notes),typeof(created_by),typeof(created_at),typeof(updated_at),"
    "typeof(confirmed_by),typeof(confirmed_at)))";
// Every note, in table order, with what the checks need of its order and of its reversal, and
// then its lines in position order: one row per line (one row with no line for a note without).
// The snapshots are only compared with the order's: a pair the database finds identical (same
// type, same bytes) reads equal however it is read, so it comes as two nulls, and only a pair
// that differs is read and compared as query_json reads it. The company snapshot carries the
// logo: the pairs are compared once per note, before the note meets its lines, since reading
// two copies of it for every line was most of the work.
#define QUILLANCE_ALL_NOTES(NOTE_FILTER) \
    "WITH notes AS MATERIALIZED (SELECT n.rowid note_row,n.id,n.order_id,n.number,n.number_year,n.number_seq,n.date," \
    "n.status,n.revision,n.client_snapshot IS o.client_snapshot same_client," \
    "n.company_snapshot IS o.company_snapshot same_company,n.recipient_name,n.received_date,n.recipient_capacity," \
    "n.recipient_reference,n.notes,n.confirmed_by,n.confirmed_at,o.id IS NOT NULL order_found,o.status order_status," \
    "o.rowid order_row," \
    "o.id IS NOT NULL AND 'real' IN(typeof(o.id),typeof(o.number),typeof(o.number_year),typeof(o.number_seq)," \
    "typeof(o.client_id),typeof(o.source_quote_id),typeof(o.date),typeof(o.expected_date),typeof(o.status)," \
    "typeof(o.revision),typeof(o.client_snapshot),typeof(o.company_snapshot),typeof(o.notes),typeof(o.conditions)," \
    "typeof(o.created_by),typeof(o.created_at),typeof(o.updated_at),typeof(o.confirmed_by),typeof(o.confirmed_at)) " \
    "order_has_real," \
    "EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id) reversed " \
    "FROM delivery_notes n LEFT JOIN sales_orders o ON o.id=n.order_id" NOTE_FILTER ") " \
    "SELECT note_row,notes.id,notes.order_id,number,number_year,number_seq,date,status,revision," \
    "CASE WHEN same_client THEN NULL ELSE (SELECT client_snapshot FROM delivery_notes WHERE rowid=note_row) END," \
    "CASE WHEN same_company THEN NULL ELSE (SELECT company_snapshot FROM delivery_notes WHERE rowid=note_row) END," \
    "recipient_name,received_date,recipient_capacity,recipient_reference,notes,confirmed_by,confirmed_at," \
    "order_found,order_status," \
    "CASE WHEN same_client THEN NULL ELSE (SELECT client_snapshot FROM sales_orders WHERE rowid=order_row) END," \
    "CASE WHEN same_company THEN NULL ELSE (SELECT company_snapshot FROM sales_orders WHERE rowid=order_row) END," \
    "order_has_real,reversed," \
    "l.rowid IS NOT NULL,l.id,l.order_id,l.position,l.quantity_milli,'real' IN(typeof(l.delivery_id)," \
    "typeof(l.order_line_id)) " \
    "FROM notes LEFT JOIN delivery_note_lines l ON l.delivery_id=notes.id ORDER BY note_row,l.position"
constexpr const char* kAllNotes = QUILLANCE_ALL_NOTES("");
// The same for the notes whose ids are the JSON array ?1.
constexpr const char* kScopedNotes = QUILLANCE_ALL_NOTES(" WHERE n.id IN(SELECT value FROM json_each(?1))");
#undef QUILLANCE_ALL_NOTES


// Step 3 (delivery_history_mismatch): reversals and closures against the audit log, whose
// records of both actions are read in one pass.
constexpr const char* kHistoryMismatch =
    "WITH hist AS MATERIALIZED (SELECT action,entity_id,entity_type,actor_id,json_extract(context,'$.reason') reason "
    "FROM audit_logs WHERE action IN('DELIVERY_REVERSED','ORDER_REMAINDER_CLOSED')),"
    "rev AS MATERIALIZED (SELECT entity_id,actor_id,reason FROM hist WHERE action='DELIVERY_REVERSED' AND "
    "entity_type='delivery'),"
    "clo AS MATERIALIZED (SELECT entity_id,entity_type,actor_id,reason FROM hist WHERE "
    "action='ORDER_REMAINDER_CLOSED') "
    "SELECT EXISTS(SELECT 1 FROM delivery_reversals r WHERE NOT EXISTS(SELECT 1 FROM rev a WHERE "
    "a.entity_id=r.delivery_id AND a.actor_id=r.actor_id AND a.reason=r.reason)) OR "
    "EXISTS(SELECT 1 FROM sales_orders o WHERE o.status='closed' AND NOT EXISTS(SELECT 1 FROM clo a WHERE "
    "a.entity_type='order' AND a.entity_id=o.id)) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x WHERE x.source_reversal_id IS NULL AND NOT EXISTS(SELECT 1 FROM clo a "
    "WHERE a.entity_id=x.order_id AND a.actor_id=x.actor_id AND a.reason=x.reason)) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x JOIN delivery_reversals r ON r.id=x.source_reversal_id WHERE "
    "x.actor_id<>r.actor_id OR x.reason<>r.reason)";

// Step 4: identifiers, reasons and times of reversals and closures.
constexpr const char* kHistoryReals =
    "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE 'real' IN(typeof(id),typeof(reason),typeof(created_at))) OR "
    "EXISTS(SELECT 1 FROM order_line_closures WHERE 'real' IN(typeof(id),typeof(reason),typeof(created_at)))";
constexpr const char* kHistoryRows =
    "SELECT id,reason,created_at FROM delivery_reversals UNION ALL SELECT id,reason,created_at FROM "
    "order_line_closures";

// Step 5 (delivery_numbering_mismatch): the yearly counters against the numbered notes, and the
// compensation of reversals on closed orders.
constexpr const char* kNumberingMismatch =
    "WITH last AS MATERIALIZED (SELECT action,entity_id,max(rowid) at FROM audit_logs WHERE "
    "action IN('DELIVERY_REVERSED','ORDER_REMAINDER_CLOSED') GROUP BY action,entity_id) "
    "SELECT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='delivery' AND s.last_value<>(SELECT "
    "coalesce(max(n.number_seq),0) FROM delivery_notes n WHERE n.number_year=s.year AND n.number IS NOT NULL)) OR "
    "EXISTS(SELECT 1 FROM delivery_notes n WHERE n.number IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "sales_document_sequences s WHERE s.kind='delivery' AND s.year=n.number_year AND s.last_value>=n.number_seq)) OR "
    "EXISTS(SELECT 1 FROM delivery_reversals r JOIN delivery_notes n ON n.id=r.delivery_id WHERE n.status<>'reversed' "
    "OR length(trim(r.reason))=0) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x WHERE x.source_reversal_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "delivery_reversals r JOIN delivery_note_lines l ON l.delivery_id=r.delivery_id WHERE r.id=x.source_reversal_id "
    "AND l.order_id=x.order_id AND l.order_line_id=x.order_line_id AND l.quantity_milli=x.quantity_milli)) OR "
    "EXISTS(SELECT 1 FROM delivery_reversals r JOIN delivery_notes n ON n.id=r.delivery_id JOIN sales_orders o ON "
    "o.id=n.order_id JOIN delivery_note_lines l ON l.delivery_id=n.id WHERE o.status='closed' AND NOT EXISTS(SELECT 1 "
    "FROM order_line_closures x WHERE x.source_reversal_id=r.id AND x.order_line_id=l.order_line_id AND "
    "x.quantity_milli=l.quantity_milli) AND (SELECT at FROM last WHERE action='DELIVERY_REVERSED' AND "
    "entity_id=n.id)>(SELECT at FROM last WHERE action='ORDER_REMAINDER_CLOSED' AND entity_id=o.id))";

// The scoped forms of the steps. A file passed the whole check once; since then only the rows of
// the change scope changed. Each step asks its question of the entities those rows belong to,
// with everything the whole step's answer for them depends on:
// - O: the orders touched (their rows, lines, notes, note lines, closures, audit records);
// - N: the notes touched, the notes of reversals touched, and every note of an order in O (an
//   order's status and snapshots are part of each of its notes' check);
// - Y: the numbering years of notes and counters touched.
// The foreign keys tie a note line and a closure to the order of their order line, so an order
// line's quantities are all found under its order. The audit log cannot be updated or emptied
// (its triggers refuse it), so an audit record can only be added, and a reversal, closure or
// closed order found by it once keeps finding it: those lookups are needed only for rows that
// changed themselves, and are first tried among the audit records of the scope.

// Step 1 over the order lines of the orders ?1.
constexpr const char* kScopedQuantityStates =
    "WITH so AS (SELECT value id FROM json_each(?1)),"
    "u AS (SELECT s.id k,1 line,s.quantity_milli o,0 d,0 c,o.status st FROM sales_order_lines s LEFT JOIN "
    "sales_orders o ON o.id=s.order_id WHERE s.order_id IN so UNION ALL SELECT l.order_line_id,0,0,l.quantity_milli,0,"
    "NULL FROM delivery_note_lines l CROSS JOIN delivery_notes n ON n.id=l.delivery_id WHERE l.order_id IN so AND "
    "n.status='confirmed' AND NOT EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id) UNION ALL "
    "SELECT order_line_id,0,0,0,quantity_milli,NULL FROM order_line_closures WHERE order_id IN so),"
    "q AS (SELECT max(st) status,sum(d) delivered_milli,sum(c) closed_milli,sum(o)-sum(d)-sum(c) remaining_milli "
    "FROM u GROUP BY k HAVING max(line)=1) "
    "SELECT EXISTS(SELECT 1 FROM q WHERE delivered_milli<0 OR closed_milli<0 OR remaining_milli<0 OR "
    "(status='closed' AND remaining_milli<>0) OR (status NOT IN('confirmed','closed') AND (delivered_milli<>0 OR "
    "closed_milli<>0))) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x JOIN sales_orders o ON o.id=x.order_id WHERE x.order_id IN so AND "
    "o.status<>'closed')";

// Step 2 over the notes ?1.
constexpr const char* kScopedNoteReals =
    "SELECT EXISTS(SELECT 1 FROM delivery_notes WHERE id IN(SELECT value FROM json_each(?1)) AND 'real' IN(typeof(id),"
    "typeof(order_id),typeof(number),typeof(number_year),typeof(number_seq),typeof(date),typeof(status),"
    "typeof(revision),typeof(client_snapshot),typeof(company_snapshot),typeof(recipient_name),typeof(received_date),"
    "typeof(recipient_capacity),typeof(recipient_reference),typeof(notes),typeof(created_by),typeof(created_at),"
    "typeof(updated_at),typeof(confirmed_by),typeof(confirmed_at)))";

// Step 3 for the reversals ?1, the orders ?2 and the closures ?3 whose own rows changed, the
// audit records of the scope being ?4 (rowids). `hist` is never materialized: that would copy every
// reversal and closure record of the file for each check, where each lookup finds its own by entity.
// The rows of the scope are found by their ids; the other conditions (unary-plussed) only
// filter, or the planner would walk every closed order or closure to pick out a few.
constexpr const char* kScopedHistoryMismatch =
    "WITH hist AS NOT MATERIALIZED (SELECT rowid,action,entity_id,entity_type,actor_id,"
    "json_extract(context,'$.reason') reason FROM audit_logs WHERE action IN('DELIVERY_REVERSED',"
    "'ORDER_REMAINDER_CLOSED')),"
    "fresh AS MATERIALIZED (SELECT * FROM hist WHERE rowid IN(SELECT value FROM json_each(?4))) "
    "SELECT EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.id IN(SELECT value FROM json_each(?1)) AND NOT("
    "EXISTS(SELECT 1 FROM fresh a WHERE a.action='DELIVERY_REVERSED' AND a.entity_type='delivery' AND "
    "a.entity_id=r.delivery_id AND a.actor_id=r.actor_id AND a.reason=r.reason) OR "
    "EXISTS(SELECT 1 FROM hist a WHERE a.action='DELIVERY_REVERSED' AND a.entity_type='delivery' AND "
    "a.entity_id=r.delivery_id AND a.actor_id=r.actor_id AND a.reason=r.reason))) OR "
    "EXISTS(SELECT 1 FROM sales_orders o WHERE o.id IN(SELECT value FROM json_each(?2)) AND +o.status='closed' AND NOT("
    "EXISTS(SELECT 1 FROM fresh a WHERE a.action='ORDER_REMAINDER_CLOSED' AND a.entity_type='order' AND "
    "a.entity_id=o.id) OR EXISTS(SELECT 1 FROM hist a WHERE a.action='ORDER_REMAINDER_CLOSED' AND "
    "a.entity_type='order' AND a.entity_id=o.id))) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x WHERE x.id IN(SELECT value FROM json_each(?3)) AND "
    "+x.source_reversal_id IS NULL AND NOT(EXISTS(SELECT 1 FROM fresh a WHERE a.action='ORDER_REMAINDER_CLOSED' AND "
    "a.entity_id=x.order_id AND a.actor_id=x.actor_id AND a.reason=x.reason) OR EXISTS(SELECT 1 FROM hist a WHERE "
    "a.action='ORDER_REMAINDER_CLOSED' AND a.entity_id=x.order_id AND a.actor_id=x.actor_id AND a.reason=x.reason))) "
    "OR EXISTS(SELECT 1 FROM order_line_closures x JOIN delivery_reversals r ON r.id=x.source_reversal_id WHERE "
    "x.id IN(SELECT value FROM json_each(?3)) AND (x.actor_id<>r.actor_id OR x.reason<>r.reason)) "
    "OR EXISTS(SELECT 1 FROM delivery_reversals r JOIN order_line_closures x ON x.source_reversal_id=r.id WHERE "
    "r.id IN(SELECT value FROM json_each(?1)) AND (x.actor_id<>r.actor_id OR x.reason<>r.reason))";

// Step 4 for the reversal rows ?1 and closure rows ?2 (rowids), in the whole step's order.
constexpr const char* kScopedHistoryReals =
    "SELECT EXISTS(SELECT 1 FROM delivery_reversals WHERE rowid IN(SELECT value FROM json_each(?1)) AND 'real' "
    "IN(typeof(id),typeof(reason),typeof(created_at))) OR EXISTS(SELECT 1 FROM order_line_closures WHERE rowid "
    "IN(SELECT value FROM json_each(?2)) AND 'real' IN(typeof(id),typeof(reason),typeof(created_at)))";
constexpr const char* kScopedHistoryRows =
    "SELECT id,reason,created_at FROM (SELECT 0 t,rowid r,id,reason,created_at FROM delivery_reversals WHERE rowid "
    "IN(SELECT value FROM json_each(?1)) UNION ALL SELECT 1,rowid,id,reason,created_at FROM order_line_closures WHERE "
    "rowid IN(SELECT value FROM json_each(?2))) ORDER BY t,r";

// Step 5 for the notes ?1, the years ?2 and the orders ?3.
constexpr const char* kScopedNumberingMismatch =
    "WITH sn AS (SELECT value id FROM json_each(?1)), sy AS (SELECT value year FROM json_each(?2)),"
    "rv AS MATERIALIZED (SELECT r.* FROM delivery_reversals r WHERE r.delivery_id IN sn) "
    "SELECT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='delivery' AND s.year IN sy AND "
    "s.last_value<>coalesce((SELECT max(n.number_seq) FROM delivery_notes n WHERE n.number_year=s.year AND "
    "n.number IS NOT NULL),0)) OR "
    "EXISTS(SELECT 1 FROM delivery_notes n WHERE n.id IN sn AND n.number IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "sales_document_sequences s WHERE s.kind='delivery' AND s.year=n.number_year AND s.last_value>=n.number_seq)) OR "
    "EXISTS(SELECT 1 FROM sy WHERE EXISTS(SELECT 1 FROM delivery_notes n WHERE n.number_year=sy.year AND n.number IS "
    "NOT NULL) AND NOT EXISTS(SELECT 1 FROM sales_document_sequences s WHERE s.kind='delivery' AND s.year=sy.year AND "
    "s.last_value>=(SELECT max(n.number_seq) FROM delivery_notes n WHERE n.number_year=sy.year AND n.number IS NOT "
    "NULL))) OR "
    "EXISTS(SELECT 1 FROM rv r JOIN delivery_notes n ON n.id=r.delivery_id WHERE n.status<>'reversed' "
    "OR length(trim(r.reason))=0) OR "
    "EXISTS(SELECT 1 FROM order_line_closures x WHERE (x.order_id IN(SELECT value FROM json_each(?3)) OR "
    "x.source_reversal_id IN(SELECT id FROM rv)) AND x.source_reversal_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "delivery_reversals r JOIN delivery_note_lines l ON l.delivery_id=r.delivery_id WHERE r.id=x.source_reversal_id "
    "AND l.order_id=x.order_id AND l.order_line_id=x.order_line_id AND l.quantity_milli=x.quantity_milli)) OR "
    "EXISTS(SELECT 1 FROM rv r CROSS JOIN delivery_notes n ON n.id=r.delivery_id CROSS JOIN sales_orders o ON "
    "o.id=n.order_id CROSS JOIN delivery_note_lines l ON l.delivery_id=n.id WHERE o.status='closed' AND NOT EXISTS(SELECT 1 "
    "FROM order_line_closures x WHERE x.source_reversal_id=r.id AND x.order_line_id=l.order_line_id AND "
    "x.quantity_milli=l.quantity_milli) AND (SELECT max(rowid) FROM audit_logs WHERE action='DELIVERY_REVERSED' AND "
    "entity_id=n.id)>(SELECT max(rowid) FROM audit_logs WHERE action='ORDER_REMAINDER_CLOSED' AND entity_id=o.id))";

// Widening the sets: the notes of reversals, the orders of notes and of order lines, the notes
// of orders.
constexpr const char* kNotesOfReversals =
    "SELECT delivery_id FROM delivery_reversals WHERE id IN(SELECT value FROM json_each(?1))";
constexpr const char* kOrdersOfNotes =
    "SELECT order_id FROM delivery_notes WHERE id IN(SELECT value FROM json_each(?1))";
constexpr const char* kOrdersOfLines =
    "SELECT order_id FROM sales_order_lines WHERE id IN(SELECT value FROM json_each(?1))";
constexpr const char* kNotesOfOrders =
    "SELECT id FROM delivery_notes WHERE order_id IN(SELECT value FROM json_each(?1))";

std::unexpected<core::Error> invalid_backup() { return core::fail("INVALID_BACKUP"); }

using Cell = core::JsonCell;

core::Result<std::vector<Cell>> read_cells(const core::Statement& st, int count) {
  std::vector<Cell> cells(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!core::read_json_cell(st, i, cells[static_cast<std::size_t>(i)])) return core::fail("STORAGE_ERROR");
  }
  return cells;
}

// json_to_i64 of the cell: an integer, or a decimal text that fits; "INVALID_INPUT" otherwise.
core::Result<std::int64_t> to_i64(const Cell& c) {
  if (c.is_int()) return c.integer;
  if (c.is_text()) return core::json_to_i64(json(c.text));
  return core::fail("INVALID_INPUT");
}

// A text that passes bounded_text; "INVALID_BACKUP" when the value is not a text.
core::Status stored_text(const Cell& c, std::size_t max_bytes) {
  if (!c.is_text()) return invalid_backup();
  if (auto t = core::bounded_text(c.text, max_bytes, false); !t) return core::pass(t);
  return {};
}

std::string delivery_number(std::int64_t year, std::int64_t sequence) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "BL-%04lld-%04lld", static_cast<long long>(year), static_cast<long long>(sequence));
  return buf;
}

// The columns of kAllNotes: the note's, then one line's.
namespace col {
enum : std::size_t {
  rowid,
  id,
  order_id,
  number,
  number_year,
  number_seq,
  date,
  status,
  revision,
  client_snapshot,
  company_snapshot,
  recipient_name,
  received_date,
  recipient_capacity,
  recipient_reference,
  notes,
  confirmed_by,
  confirmed_at,
  order_found,
  order_status,
  order_client_snapshot,
  order_company_snapshot,
  order_has_real,
  reversed,
  count
};
}  // namespace col
namespace line_col {
enum : std::size_t { present, id, order_id, position, quantity_milli, has_real, count };
}  // namespace line_col

// One note as the stream gives it: its columns, and the columns of its lines in position order.
struct StoredNote {
  std::vector<Cell> note;
  std::vector<std::vector<Cell>> lines;
  bool line_real = false;  // a line holds a floating-point value: reading its lines fails
};

// The lines of one note, positions 0, 1, 2 … of the note's order.
core::Status check_note_lines(const StoredNote& stored) {
  if (stored.line_real) return core::fail("STORAGE_ERROR");
  const auto& lines = stored.lines;
  if (lines.empty() || lines.size() > kMaxDraftLines) return invalid_backup();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const auto& line = lines[k];
    if (!line[line_col::id].is_text()) return invalid_backup();
    if (auto s = core::parse_uuid_arg(line[line_col::id].text); !s) return s;
    auto position = to_i64(line[line_col::position]);
    if (!position) return core::pass(position);
    if (*position != static_cast<std::int64_t>(k)) return invalid_backup();
    if (line[line_col::order_id] != stored.note[col::order_id]) return invalid_backup();
    auto quantity = to_i64(line[line_col::quantity_milli]);
    if (!quantity) return core::pass(quantity);
    if (*quantity < 1 || *quantity > kMaxQuantityMilli) return invalid_backup();
  }
  return {};
}

// The numbered note: its number built from the year of its date and its sequence, its reversal
// exactly when it is reversed, its recipient and its confirmation.
core::Status check_numbered_note(const std::vector<Cell>& note, std::int64_t revision, bool reversed) {
  auto year = to_i64(note[col::number_year]);
  if (!year) return core::pass(year);
  auto sequence = to_i64(note[col::number_seq]);
  if (!sequence) return core::pass(sequence);
  if (revision == 1 || *sequence < 1) return invalid_backup();
  if (std::stoll(note[col::date].text.substr(0, 4)) != *year) return invalid_backup();
  if (!note[col::number].is_text() || note[col::number].text != delivery_number(*year, *sequence))
    return invalid_backup();
  if ((note[col::status].text == "reversed") != reversed) return invalid_backup();
  if (!core::bounded_text(note[col::recipient_name].text, kMaxRecipientBytes, true)) return invalid_backup();
  if (!note[col::received_date].is_text() || !note[col::confirmed_by].is_text() || !note[col::confirmed_at].is_text() ||
      !core::is_timestamp_text(note[col::confirmed_at].text)) {
    return invalid_backup();
  }
  return {};
}

core::Status check_note(const StoredNote& stored) {
  const std::vector<Cell>& note = stored.note;
  if (!note[col::id].is_text()) return invalid_backup();
  if (auto s = core::parse_uuid_arg(note[col::id].text); !s) return s;
  if (!note[col::order_id].is_text()) return invalid_backup();
  if (note[col::order_has_real].integer != 0) return core::fail("STORAGE_ERROR");
  if (note[col::order_found].integer == 0) return core::fail("INVALID_SOURCE");
  const Cell& order_status = note[col::order_status];
  if (!order_status.is_text() || (order_status.text != "confirmed" && order_status.text != "closed")) {
    return invalid_backup();
  }
  if (note[col::order_client_snapshot] != note[col::client_snapshot] ||
      note[col::order_company_snapshot] != note[col::company_snapshot]) {
    return invalid_backup();
  }
  auto revision = to_i64(note[col::revision]);
  if (!revision) return core::pass(revision);
  if (*revision < 1) return invalid_backup();
  if (!note[col::date].is_text()) return invalid_backup();
  if (auto s = core::parse_date_arg(note[col::date].text); !s) return s;
  for (std::size_t column : {col::recipient_name, col::recipient_capacity, col::recipient_reference}) {
    if (auto s = stored_text(note[column], kMaxRecipientBytes); !s) return s;
  }
  if (auto s = stored_text(note[col::notes], kMaxNotesBytes); !s) return s;
  if (note[col::received_date].is_text()) {
    if (auto s = core::parse_date_arg(note[col::received_date].text); !s) return s;
  }
  if (auto s = check_note_lines(stored); !s) return s;

  const bool reversed = note[col::reversed].integer != 0;
  const std::string status = note[col::status].is_text() ? note[col::status].text : std::string();
  if (status == "draft" || status == "cancelled") {
    if (reversed) return invalid_backup();
    for (std::size_t column : {col::number, col::number_year, col::number_seq, col::confirmed_by, col::confirmed_at}) {
      if (!note[column].is_null()) return invalid_backup();
    }
    return {};
  }
  if (status == "confirmed" || status == "reversed") return check_numbered_note(note, *revision, reversed);
  return invalid_backup();
}

// Reads the line columns of the current row into the note.
void add_line(const core::Statement& st, StoredNote& stored) {
  std::vector<Cell> line(line_col::count);
  for (std::size_t i = 0; i < line_col::count; ++i) {
    if (!core::read_json_cell(st, static_cast<int>(col::count + i), line[i])) stored.line_real = true;
  }
  if (line[line_col::has_real].integer != 0) stored.line_real = true;
  if (line[line_col::present].integer != 0) stored.lines.push_back(std::move(line));
}

// Every note (notes_sql kAllNotes), or the notes of the scope (kScopedNotes with their ids).
core::Status check_notes(core::Connection& db, const char* reals_sql, const char* notes_sql,
                         const std::vector<core::SqlValue>& params) {
  auto reals = core::exists(db, reals_sql, params);
  if (!reals) return core::pass(reals);
  if (*reals) return core::fail("STORAGE_ERROR");
  auto st = db.prepare_cached(notes_sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  std::optional<StoredNote> current;
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) break;
    const std::int64_t rowid = st->column_int64(0);
    if (!current || current->note[col::rowid].integer != rowid) {
      if (current) {
        if (auto s = check_note(*current); !s) return s;
      }
      auto note = read_cells(*st, static_cast<int>(col::count));
      if (!note) return core::pass(note);
      current = StoredNote{std::move(*note), {}, false};
    }
    add_line(*st, *current);
  }
  if (current) return check_note(*current);
  return {};
}

core::Status check_history_rows(core::Connection& db, const char* reals_sql, const char* rows_sql,
                                const std::vector<core::SqlValue>& params) {
  auto reals = core::exists(db, reals_sql, params);
  if (!reals) return core::pass(reals);
  if (*reals) return core::fail("STORAGE_ERROR");
  auto st = db.prepare_cached(rows_sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  for (;;) {
    auto more = st->step();
    if (!more) return core::pass_db(more);
    if (!*more) return {};
    auto row = read_cells(*st, 3);
    if (!row) return core::pass(row);
    const auto& id = (*row)[0];
    const auto& reason = (*row)[1];
    const auto& created_at = (*row)[2];
    if (!id.is_text()) return invalid_backup();
    if (auto s = core::parse_uuid_arg(id.text); !s) return s;
    if (!reason.is_text()) return invalid_backup();
    if (auto t = core::bounded_text(reason.text, kMaxNotesBytes, true); !t) return core::pass(t);
    if (!created_at.is_text() || !core::is_timestamp_text(created_at.text)) return invalid_backup();
  }
}

core::Status fails_if(core::Connection& db, const char* sql, const std::vector<core::SqlValue>& params = {}) {
  auto found = core::exists(db, sql, params);
  if (!found) return core::pass(found);
  if (*found) return invalid_backup();
  return {};
}

using Texts = std::set<std::string>;
using Integers = std::set<std::int64_t>;

void add_texts(Texts& to, const database::ChangeScope& scope, std::string_view table, std::string_view column) {
  if (const auto* values = scope.texts(table, column)) to.insert(values->begin(), values->end());
}
void add_integers(Integers& to, const database::ChangeScope& scope, std::string_view table, std::string_view column) {
  if (const auto* values = scope.integers(table, column)) to.insert(values->begin(), values->end());
}

// The first column of every row of a query over one JSON array of ids, added to `to`.
core::Status add_query_texts(core::Connection& db, const char* sql, const Texts& ids, Texts& to) {
  if (ids.empty()) return {};
  auto st = db.prepare_cached(sql);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, core::SqlValue(database::json_array_text(ids))); !b) return core::pass_db(b);
  for (;;) {
    auto row = st->step();
    if (!row) return core::pass_db(row);
    if (!*row) return {};
    if (st->column_type(0) == SQLITE_TEXT) to.insert(st->column_text(0));
  }
}

}  // namespace

core::Status verify_delivery_records(core::Connection& db) {
  if (auto s = fails_if(db, kQuantityStates); !s) return s;
  if (auto s = check_notes(db, kNoteReals, kAllNotes, {}); !s) return s;
  if (auto s = fails_if(db, kHistoryMismatch); !s) return s;
  if (auto s = check_history_rows(db, kHistoryReals, kHistoryRows, {}); !s) return s;
  return fails_if(db, kNumberingMismatch);
}

core::Status verify_delivery_records_scoped(core::Connection& db, const database::ChangeScope& scope) {
  Texts orders, notes, order_lines, reversals, closures;
  Integers years;
  add_texts(orders, scope, "sales_orders", "id");
  add_texts(orders, scope, "sales_order_lines", "order_id");
  add_texts(order_lines, scope, "sales_order_lines", "id");
  add_texts(orders, scope, "delivery_notes", "order_id");
  add_texts(notes, scope, "delivery_notes", "id");
  add_integers(years, scope, "delivery_notes", "number_year");
  add_texts(orders, scope, "delivery_note_lines", "order_id");
  add_texts(notes, scope, "delivery_note_lines", "delivery_id");
  add_texts(order_lines, scope, "delivery_note_lines", "order_line_id");
  add_texts(notes, scope, "delivery_reversals", "delivery_id");
  add_texts(reversals, scope, "delivery_reversals", "id");
  add_texts(orders, scope, "order_line_closures", "order_id");
  add_texts(order_lines, scope, "order_line_closures", "order_line_id");
  add_texts(reversals, scope, "order_line_closures", "source_reversal_id");
  add_texts(closures, scope, "order_line_closures", "id");
  add_integers(years, scope, "sales_document_sequences", "year");
  // An audit record speaks of a note or an order by its id; which one does not matter here.
  add_texts(notes, scope, "audit_logs", "entity_id");
  add_texts(orders, scope, "audit_logs", "entity_id");

  if (auto s = add_query_texts(db, kNotesOfReversals, reversals, notes); !s) return s;
  if (auto s = add_query_texts(db, kOrdersOfNotes, notes, orders); !s) return s;
  if (auto s = add_query_texts(db, kOrdersOfLines, order_lines, orders); !s) return s;
  if (auto s = add_query_texts(db, kNotesOfOrders, orders, notes); !s) return s;

  Texts touched_reversals, touched_orders, touched_closures;
  add_texts(touched_reversals, scope, "delivery_reversals", "id");
  add_texts(touched_orders, scope, "sales_orders", "id");
  add_texts(touched_closures, scope, "order_line_closures", "id");

  const std::string order_ids = database::json_array_text(orders);
  const std::string note_ids = database::json_array_text(notes);
  if (auto s = fails_if(db, kScopedQuantityStates, {order_ids}); !s) return s;
  if (auto s = check_notes(db, kScopedNoteReals, kScopedNotes, {note_ids}); !s) return s;
  if (auto s = fails_if(db, kScopedHistoryMismatch,
                        {database::json_array_text(touched_reversals), database::json_array_text(touched_orders),
                         database::json_array_text(touched_closures), database::rowids_json(scope, "audit_logs")});
      !s) {
    return s;
  }
  if (auto s = check_history_rows(db, kScopedHistoryReals, kScopedHistoryRows,
                                  {database::rowids_json(scope, "delivery_reversals"), database::rowids_json(scope, "order_line_closures")});
      !s) {
    return s;
  }
  return fails_if(db, kScopedNumberingMismatch, {note_ids, database::json_array_text(years), order_ids});
}

state::CheckForms delivery_records_check() {
  return {"delivery_records", &verify_delivery_records, &verify_delivery_records_scoped};
}

}  // namespace quillance::deliveries
