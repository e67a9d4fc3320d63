#pragma once
// Small builders shared by the import tests: the two header lines and rows written from a valid
// base record with some cells changed.
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "masterdata/csv_format.hpp"
#include "masterdata/csv_import.hpp"

namespace quillance::masterdata::testing {

using Cells = std::map<std::string, std::string>;

inline const Cells& valid_cells(ImportEntity entity) {
  static const Cells client = {{"code", "C001"},    {"type", "company"},   {"name", "Atlas SARL"},
                               {"ice", "001234567000089"}, {"if_number", "IF1"}, {"rc", "RC1"},
                               {"cnss", ""},        {"address", "12 rue Ibn Batouta"}, {"city", "Casablanca"},
                               {"country", "Maroc"}, {"contact", "Karim"}, {"email", "contact@atlas.ma"},
                               {"phone", "0522000000"}, {"mobile", ""}, {"notes", ""}, {"active", "1"}};
  static const Cells item = {{"reference", "P-1"}, {"type", "product"}, {"name", "Stylo bleu"},
                             {"description", ""}, {"unit", "u"},        {"price_ht", "7.50"},
                             {"tax_percent", "20"}, {"discount_percent", "0"}, {"active", "1"},
                             {"notes", ""}};
  return entity == ImportEntity::Clients ? client : item;
}

// One CSV line (without its line end) in template order, every cell quoted, with the changes.
inline std::string row_of(ImportEntity entity, const Cells& changes = {}) {
  Cells cells = valid_cells(entity);
  for (const auto& [k, v] : changes) cells[k] = v;
  std::string out;
  bool first = true;
  for (auto column : template_columns(entity)) {
    if (!first) out += ';';
    first = false;
    append_quoted_cell(out, cells.at(std::string(column)));
  }
  return out;
}

// A tax check that knows these active rates.
inline TaxRateCheck rates(std::set<std::int64_t> active) {
  return [active = std::move(active)](std::int64_t bp) -> core::Result<bool> { return active.contains(bp); };
}
inline TaxRateCheck seeded_rates() { return rates({0, 700, 1000, 1400, 2000}); }

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLANCE_IMPORT_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class T>
std::string code_of(const core::Result<T>& r) {
  return r ? std::string("OK") : r.error().code;
}

}  // namespace quillance::masterdata::testing
