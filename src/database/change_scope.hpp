#pragma once
// What a connection changed since a check last passed, as the scoped form of a check sees it:
// for each table, the rowids it touched and every short key value (integers, texts up to
// kMaxKeyBytes) its rows held before or after the change. A check maps these to the entities
// it verifies (an order, a note, an invoice) and checks them with their closure; the whole
// form of the same check stays the reference for what the answer must be.
//
// Scoped checks are handed down like the whole ones (database::DomainChecks): the owner writes
// it beside its whole form, and the caller that verifies passes it in. A check without a scoped
// form is given as nullptr, and its whole form runs.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::database {

struct ChangeScope {
  // Longer texts (snapshots, notes) are never keys; keeping them would only grow the set.
  static constexpr std::size_t kMaxKeyBytes = 64;

  struct Table {
    std::set<std::int64_t> rowids;
    std::map<std::string, std::set<std::string>, std::less<>> texts;        // column → values
    std::map<std::string, std::set<std::int64_t>, std::less<>> integers;  // column → values
  };
  std::map<std::string, Table, std::less<>> tables;

  bool touches(std::string_view table) const { return tables.find(table) != tables.end(); }

  // The values a column held in the changed rows of a table, before or after the change.
  const std::set<std::string>* texts(std::string_view table, std::string_view column) const {
    auto t = tables.find(table);
    if (t == tables.end()) return nullptr;
    auto c = t->second.texts.find(column);
    return c == t->second.texts.end() ? nullptr : &c->second;
  }
  const std::set<std::int64_t>* integers(std::string_view table, std::string_view column) const {
    auto t = tables.find(table);
    if (t == tables.end()) return nullptr;
    auto c = t->second.integers.find(column);
    return c == t->second.integers.end() ? nullptr : &c->second;
  }
  const std::set<std::int64_t>* rowids(std::string_view table) const {
    auto t = tables.find(table);
    return t == tables.end() ? nullptr : &t->second.rowids;
  }
};

// A set of texts or integers as the JSON array text a query reads with json_each(?N).
template <class Set>
std::string json_array_text(const Set& values) {
  json a = json::array();
  for (const auto& v : values) a.push_back(v);
  return a.dump();
}

// The rowids a scope touched in a table, as such a JSON array ("[]" for a table it left alone).
inline std::string rowids_json(const ChangeScope& scope, std::string_view table) {
  const auto* rowids = scope.rowids(table);
  return rowids == nullptr ? std::string("[]") : json_array_text(*rowids);
}

using ScopedCheck = core::Status (*)(core::Connection&, const ChangeScope&);

// The scoped forms of the domain checks of database::DomainChecks, by the same names. Every one
// must be named where the record is built; nullptr says the check has no scoped form yet.
struct ScopedDomainChecks {
  struct CreditNotes {
    ScopedCheck check;
  };
  struct SalesData {
    ScopedCheck check;
  };
  struct DeliveryRecords {
    ScopedCheck check;
  };
  struct DeliveryInvoiceLedger {
    ScopedCheck check;
  };

  ScopedDomainChecks(CreditNotes credits, SalesData sales, DeliveryRecords deliveries, DeliveryInvoiceLedger ledger)
      : verify_credit_notes(credits.check),
        verify_sales_data(sales.check),
        verify_delivery_records(deliveries.check),
        check_delivery_invoice_ledger(ledger.check) {}

  ScopedCheck verify_credit_notes;
  ScopedCheck verify_sales_data;
  ScopedCheck verify_delivery_records;
  ScopedCheck check_delivery_invoice_ledger;
};

}  // namespace quillance::database
