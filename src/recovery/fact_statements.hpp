#pragma once
// The statements that read financial facts, and their forms. Private to the module: the reading
// (fact_reading.cpp) runs them, and nothing else needs their texts.
#include <string>

namespace quillance::recovery {

// ---------------------------------------------------------------------------------------------
// The statements. Every stream of one pass walks the same driving rows in the same order
// (CROSS JOIN keeps the driving table outermost, so the order comes from the driving table and
// only each record's own few rows are sorted), and the records are put together by a merge.
//
// Three forms of each pass:
// - Scan: the whole database in the driving tables' rowid order, every stream a sequential walk
//   of its driving table, both document kinds at once; the facts are put in fact order at the
//   end. This is the form that runs.
// - Ordered: kind by kind, ids ascending, record by record, each record's pieces in the order a
//   record-by-record reading takes them. It gives the same facts; it runs only when the scan met
//   a failure, to name the failure that reading meets first.
// - Keyed: the ordered form over a set of ids.
// - Range: the scan over one range of the driving table's rowids (?1 to ?2), so that ranges can
//   be read side by side; together they read what the scan reads.
//
// Lines are ordered by position alone: (document_id, position) is unique, so the line id never
// decides, and the unique index walks them in that order without a sort.

enum class Form { Scan, Ordered, Keyed, Range };

struct DocumentSql {
  std::string documents, lines, requests, source, source_lines, validation;
};
const DocumentSql& document_statements(Form form);

struct PaymentSql {
  std::string records, evidence, labels, requests;  // no requests for reversals
};
const PaymentSql& payment_statements(Form form, bool reversal);

// The plain queries whose failure comes before any record's: a REAL in any driving row fails
// the whole reading of that table before a single record is looked at.
inline constexpr const char* kAllDocuments =
    "SELECT * FROM commercial_documents WHERE kind IN('invoice','credit') AND status='validated' ORDER BY kind,id";
inline constexpr const char* kAllDocumentsKeyed =
    "SELECT * FROM commercial_documents WHERE kind IN('invoice','credit') AND status='validated' "
    "AND id IN (SELECT value FROM json_each(?1)) ORDER BY kind,id";
inline constexpr const char* kAllPayments = "SELECT * FROM payments ORDER BY id";
inline constexpr const char* kAllPaymentsKeyed = "SELECT * FROM payments WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";
inline constexpr const char* kAllReversals = "SELECT * FROM payment_reversals ORDER BY id";
inline constexpr const char* kAllReversalsKeyed =
    "SELECT * FROM payment_reversals WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";

// One record's evidence looked up by a text, for the rare record whose own id (or source or
// payment id) is not well-formed UTF-8: its rows are those of the sanitised text, as a row reader
// binding the text it read finds them. Column 0 stands where the streams keep their key.
inline constexpr const char* kOneLines = "SELECT NULL,* FROM commercial_document_lines WHERE document_id=?1 ORDER BY position,id";
inline constexpr const char* kOneDocument = "SELECT NULL,* FROM commercial_documents WHERE id=?1";
inline constexpr const char* kOneCreditRequests =
    "SELECT NULL,* FROM financial_requests WHERE entity_id=?1 AND operation='credits.save' ORDER BY request_id";
inline constexpr const char* kOneValidation =
    "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action IN('INVOICE_VALIDATED','CREDIT_VALIDATED',"
    "'DOCUMENT_VALIDATED') ORDER BY id";
inline constexpr const char* kOneRecorded = "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_RECORDED' ORDER BY id";
inline constexpr const char* kOneReversed = "SELECT NULL,* FROM audit_logs WHERE entity_id=?1 AND action='PAYMENT_REVERSED' ORDER BY id";
inline constexpr const char* kOneLabels = "SELECT NULL,* FROM payment_method_snapshots WHERE payment_id=?1";
inline constexpr const char* kOnePaymentRequests =
    "SELECT NULL,* FROM financial_requests WHERE entity_id=?1 AND operation='payments.record' ORDER BY request_id";

}  // namespace quillance::recovery
