#pragma once
// The rows the consistency check reads for a set of batches, read ahead table by table in a few
// set-based queries instead of a dozen queries per batch. Private to the module.
//
// Each lookup gives exactly what the check's own one-key query would give for that key (the same
// row objects, in the same order), or fails when the read-ahead cannot promise that (a value the
// one-key query would refuse, such as a floating-point number, or two rows where one is
// expected). A batch whose check fails on these rows is checked again with the one-key queries,
// so a failure's code, and which batch fails first, are always those of the queries themselves.
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "delivery_invoices/delivery_invoices.hpp"

namespace quillance::delivery_invoices {

struct LedgerRows {
  // key → one row object, or key → the array of its rows; a discarded value marks a key whose
  // rows could not be read as the one-key query reads them.
  using Map = std::unordered_map<std::string, json>;

  bool validation = false;  // schema version 9: validation rows exist
  bool rounding = false;    // schema version 10: policies and allocations exist
  Map requests;             // invoice → its request records of this module, by rowid
  Map validations;          // invoice → its validation row
  Map links;                // batch → its links by position
  Map notes;                // delivery note → its row
  Map orders;               // sales order → its row
  Map note_lines;           // delivery note → its lines priced from their order lines, by position
  Map order_lines;          // order line → its row
  Map allocations;          // invoice → its stored allocations with their lines and line links
  Map invoices;             // invoice → its commercial_documents row
  Map mappings;             // batch → {delivery_line_id, invoice_line_id} by delivery line id
  Map lines;                // invoice → its lines with their line links, by position
  Map claims;               // batch → its claims by delivery note
  std::unordered_set<std::string> cumulative;  // invoices under 'cumulative-v1'
  std::unordered_set<std::string> reversed;    // reversed delivery notes among those read

  core::Result<const json*> requests_of(const std::string& invoice_id) const { return many(requests, invoice_id); }
  core::Result<const json*> validation_of(const std::string& invoice_id) const { return one(validations, invoice_id); }
  core::Result<const json*> links_of(const std::string& batch_id) const { return many(links, batch_id); }
  core::Result<const json*> note(const std::string& id) const { return one(notes, id); }
  core::Result<const json*> order(const std::string& id) const { return one(orders, id); }
  core::Result<const json*> note_lines_of(const std::string& note_id) const { return many(note_lines, note_id); }
  core::Result<const json*> order_line(const std::string& id) const { return one(order_lines, id); }
  core::Result<const json*> allocations_of(const std::string& invoice_id) const { return many(allocations, invoice_id); }
  core::Result<const json*> invoice(const std::string& id) const { return one(invoices, id); }
  core::Result<const json*> mapping_of(const std::string& batch_id) const { return many(mappings, batch_id); }
  core::Result<const json*> lines_of(const std::string& invoice_id) const { return many(lines, invoice_id); }
  core::Result<const json*> claims_of(const std::string& batch_id) const { return many(claims, batch_id); }

 private:
  // null when the key has no row, an empty array when it has no rows; borrowed from the maps.
  static core::Result<const json*> one(const Map& map, const std::string& key);
  static core::Result<const json*> many(const Map& map, const std::string& key);
};

// Reads ahead the rows of these batches (rows of invoice_delivery_batches). `trust_references`
// lets the stored allocations be found through their invoice's lines, which is the same set when
// every foreign key holds: the scoped form, which runs only on a file whose writes enforced them.
core::Result<LedgerRows> load_ledger_rows(core::Connection& db, bool validation, const json& batches,
                                          bool trust_references);

// The steps of the check that read these rows, with the one-key queries when `rows` is null.
core::Result<DeliveryInvoiceSource> rebuild_batch_lines(core::Connection& db,
                                                        const std::vector<std::string>& delivery_ids,
                                                        std::string_view invoice_id, const LedgerRows* rows);
core::Status verify_invoice_allocations(core::Connection& db, std::string_view invoice_id, json& lines,
                                        const LedgerRows* rows);
// The source digest over an invoice header already read (null when the invoice has no row).
core::Result<std::string> source_digest_of(const json& header, const DeliveryInvoiceSource& source,
                                           const json& mapping);
// The header a digest covers, out of the invoice's whole row (null stays null).
json digest_header(const json& invoice_row);

// For the cumulative rounding of many order lines: each claimed order line's sums (the row
// claimed_line_totals gives) and its order line row. Order lines missing from `sums` have nothing
// claimed; a discarded entry is one to read with its own queries. The order line rows already
// read for the rebuilds (`known`) are not read again.
struct ClaimedSums {
  LedgerRows::Map sums;
  LedgerRows::Map order_lines;
  const LedgerRows::Map* known = nullptr;

  // The order line row, discarded when unknown, or nullptr when not read.
  const json* order_line(const std::string& id) const;
};
// The sums of every claimed order line in one grouped query, and the rows of the order lines of
// `order_lines` ({order_line_id} rows) that `known` lacks.
core::Result<ClaimedSums> load_claimed_sums(core::Connection& db, const json& order_lines,
                                            const LedgerRows::Map* known);
core::Status check_claimed_cumulative_lines(core::Connection& db, const json& order_lines, const ClaimedSums* read);
// verify_delivery_rounding, its claimed sums read in one pass or, without `read_ahead`, by line;
// `known` holds order line rows read already.
core::Status verify_delivery_rounding(core::Connection& db, bool read_ahead, const LedgerRows::Map* known);

}  // namespace quillance::delivery_invoices
