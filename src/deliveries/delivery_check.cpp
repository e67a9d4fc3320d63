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
#include <string>
#include <vector>

#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/records.hpp"
#include "deliveries/store.hpp"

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
constexpr const char* kAllNotes =
    "WITH notes AS MATERIALIZED (SELECT n.rowid note_row,n.id,n.order_id,n.number,n.number_year,n.number_seq,n.date,"
    "n.status,n.revision,n.client_snapshot IS o.client_snapshot same_client,"
    "n.company_snapshot IS o.company_snapshot same_company,n.recipient_name,n.received_date,n.recipient_capacity,"
    "n.recipient_reference,n.notes,n.confirmed_by,n.confirmed_at,o.id IS NOT NULL order_found,o.status order_status,"
    "o.rowid order_row,"
    "o.id IS NOT NULL AND 'real' IN(typeof(o.id),typeof(o.number),typeof(o.number_year),typeof(o.number_seq),"
    "typeof(o.client_id),typeof(o.source_quote_id),typeof(o.date),typeof(o.expected_date),typeof(o.status),"
    "typeof(o.revision),typeof(o.client_snapshot),typeof(o.company_snapshot),typeof(o.notes),typeof(o.conditions),"
    "typeof(o.created_by),typeof(o.created_at),typeof(o.updated_at),typeof(o.confirmed_by),typeof(o.confirmed_at)) "
    "order_has_real,"
    "EXISTS(SELECT 1 FROM delivery_reversals r WHERE r.delivery_id=n.id) reversed "
    "FROM delivery_notes n LEFT JOIN sales_orders o ON o.id=n.order_id) "
    "SELECT note_row,notes.id,notes.order_id,number,number_year,number_seq,date,status,revision,"
    "CASE WHEN same_client THEN NULL ELSE (SELECT client_snapshot FROM delivery_notes WHERE rowid=note_row) END,"
    "CASE WHEN same_company THEN NULL ELSE (SELECT company_snapshot FROM delivery_notes WHERE rowid=note_row) END,"
    "recipient_name,received_date,recipient_capacity,recipient_reference,notes,confirmed_by,confirmed_at,"
    "order_found,order_status,"
    "CASE WHEN same_client THEN NULL ELSE (SELECT client_snapshot FROM sales_orders WHERE rowid=order_row) END,"
    "CASE WHEN same_company THEN NULL ELSE (SELECT company_snapshot FROM sales_orders WHERE rowid=order_row) END,"
    "order_has_real,reversed,"
    "l.rowid IS NOT NULL,l.id,l.order_id,l.position,l.quantity_milli,'real' IN(typeof(l.delivery_id),"
    "typeof(l.order_line_id)) "
    "FROM notes LEFT JOIN delivery_note_lines l ON l.delivery_id=notes.id ORDER BY note_row,l.position";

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

core::Status check_notes(core::Connection& db) {
  auto reals = core::exists(db, kNoteReals, {});
  if (!reals) return core::pass(reals);
  if (*reals) return core::fail("STORAGE_ERROR");
  auto st = db.prepare_cached(kAllNotes);
  if (!st) return core::pass_db(st);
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

core::Status check_history_rows(core::Connection& db) {
  auto reals = core::exists(db, kHistoryReals, {});
  if (!reals) return core::pass(reals);
  if (*reals) return core::fail("STORAGE_ERROR");
  auto st = db.prepare_cached(kHistoryRows);
  if (!st) return core::pass_db(st);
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

core::Status fails_if(core::Connection& db, const char* sql) {
  auto found = core::exists(db, sql, {});
  if (!found) return core::pass(found);
  if (*found) return invalid_backup();
  return {};
}

}  // namespace

core::Status verify_delivery_records(core::Connection& db) {
  if (auto s = fails_if(db, kQuantityStates); !s) return s;
  if (auto s = check_notes(db); !s) return s;
  if (auto s = fails_if(db, kHistoryMismatch); !s) return s;
  if (auto s = check_history_rows(db); !s) return s;
  return fails_if(db, kNumberingMismatch);
}

}  // namespace quillance::deliveries
