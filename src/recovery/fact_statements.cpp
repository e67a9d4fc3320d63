// The texts of the statements that read financial facts, built once per form: every stream of a
// pass walks the same driving rows in the same order, so the records can be put together by a
// merge instead of a lookup per record.
#include "recovery/fact_statements.hpp"

namespace quillance::recovery {

namespace {

// Takes the quote id when it is text, otherwise the invoice id when that is text. With neither,
// the CASE gives NULL, which equals no id, so the source streams hold no row for that document. It
// names alias d, so it only fits statements whose driving table is called d.
const std::string kSourceId =
    "(CASE WHEN typeof(d.source_devis_id)='text' THEN d.source_devis_id "
    "WHEN typeof(d.source_invoice_id)='text' THEN d.source_invoice_id END)";

DocumentSql document_sql(Form form) {
  const bool scan = form == Form::Scan || form == Form::Range;
  // Parameters differ by form: Range binds the first and last rowid, both included; Ordered binds
  // the kind; Keyed binds the kind, then a JSON array of ids. The unary plus keeps SQLite from
  // choosing an index on kind or status. Each text is a complete WHERE clause, so streams add
  // conditions with AND.
  const std::string filter =
      form == Form::Scan    ? " WHERE d.kind IN('invoice','credit') AND d.status='validated'"
      : form == Form::Range ? " WHERE d.kind IN('invoice','credit') AND d.status='validated' AND d.rowid BETWEEN ?1 AND ?2"
      : form == Form::Ordered
          ? " WHERE +d.kind=?1 AND +d.status='validated'"
          : " WHERE +d.kind=?1 AND +d.status='validated' AND d.id IN (SELECT value FROM json_each(?2))";
  const std::string order = scan ? " ORDER BY d.rowid" : " ORDER BY d.id";
  // NOT INDEXED rules out secondary indexes but still allows lookup by rowid, so Range can seek to
  // its first row.
  const std::string from = scan ? " FROM commercial_documents d NOT INDEXED" : " FROM commercial_documents d";
  // The initialisers follow the field order of DocumentSql. The joins are inner: a document
  // without lines is missing from that stream and appears only in the first, so column 0 tells
  // which document a row belongs to.
  return DocumentSql{
      "SELECT d.id,d.*" + from + filter + order,
      "SELECT d.id,l.*" + from + " CROSS JOIN commercial_document_lines l ON l.document_id=d.id" + filter + order +
          ",l.position",
      "SELECT d.id,r.*" + from + " CROSS JOIN financial_requests r ON r.entity_id=d.id" + filter +
          " AND r.operation='credits.save'" + order + ",r.request_id",
      "SELECT d.id,s.*" + from + " CROSS JOIN commercial_documents s ON s.id=" + kSourceId + filter + order,
      "SELECT d.id,l.*" + from + " CROSS JOIN commercial_document_lines l ON l.document_id=" + kSourceId + filter +
          order + ",l.position",
      "SELECT d.id,a.*" + from + " CROSS JOIN audit_logs a ON a.entity_id=d.id" + filter +
          " AND a.action IN('INVOICE_VALIDATED','CREDIT_VALIDATED','DOCUMENT_VALIDATED')" + order + ",a.id",
  };
}

// `t` is the driving table, `key` the column its evidence is looked up by.
PaymentSql payment_sql(Form form, bool reversal) {
  const std::string table = reversal ? "payment_reversals" : "payments";
  // A reversal finds its evidence through its payment, yet column 0 stays the reversal's own id:
  // two reversals of one payment each get that payment's rows.
  const std::string key = reversal ? "v.payment_id" : "v.id";
  const bool scan = form == Form::Scan || form == Form::Range;
  const std::string from = " FROM " + table + (scan ? " v NOT INDEXED" : " v");
  const std::string filter = form == Form::Keyed   ? " WHERE v.id IN (SELECT value FROM json_each(?1))"
                             : form == Form::Range ? " WHERE v.rowid BETWEEN ?1 AND ?2"
                                                   : "";
  // Scan and Ordered have no filter here, so the action test opens the WHERE; after Range's
  // BETWEEN it continues with AND.
  const std::string also = filter.empty() ? " WHERE " : " AND ";
  const std::string order = scan ? " ORDER BY v.rowid" : " ORDER BY v.id";
  PaymentSql sql{
      "SELECT v.id,v.*" + from + filter + order,
      "SELECT v.id,a.*" + from + " CROSS JOIN audit_logs a ON a.entity_id=" + key + filter + also + "a.action='" +
          (reversal ? "PAYMENT_REVERSED" : "PAYMENT_RECORDED") + "'" + order + ",a.id",
      "SELECT v.id,s.*" + from + " CROSS JOIN payment_method_snapshots s ON s.payment_id=" + key + filter + order,
      "",
  };
  if (!reversal) {
    sql.requests = "SELECT v.id,r.*" + from + " CROSS JOIN financial_requests r ON r.entity_id=" + key + filter + also +
                   "r.operation='payments.record'" + order + ",r.request_id";
  }
  return sql;
}

}  // namespace

// Each text is built once, on the first call; initialisation of local statics is thread-safe, and
// the returned reference stays valid until the program exits.
const DocumentSql& document_statements(Form form) {
  static const DocumentSql scan = document_sql(Form::Scan);
  static const DocumentSql ordered = document_sql(Form::Ordered);
  static const DocumentSql keyed = document_sql(Form::Keyed);
  static const DocumentSql range = document_sql(Form::Range);
  return form == Form::Scan ? scan : form == Form::Ordered ? ordered : form == Form::Keyed ? keyed : range;
}

const PaymentSql& payment_statements(Form form, bool reversal) {
  static const PaymentSql all[2][4] = {
      {payment_sql(Form::Scan, false), payment_sql(Form::Ordered, false), payment_sql(Form::Keyed, false),
       payment_sql(Form::Range, false)},
      {payment_sql(Form::Scan, true), payment_sql(Form::Ordered, true), payment_sql(Form::Keyed, true),
       payment_sql(Form::Range, true)},
  };
  // The columns must follow the enumerator order of Form: Range for reversals is all[1][3].
  // Reordering the enum alone would silently return another form's statements.
  return all[reversal ? 1 : 0][static_cast<int>(form)];
}

}  // namespace quillance::recovery
