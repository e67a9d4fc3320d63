// The CSV text of a report: the file dialect every export of the program writes (byte-order mark,
// ";" between fields, CR LF after every line, data fields quoted), with the master-data export's
// formula guard on every text that is not an amount, a rate or a quantity.
#include "masterdata/masterdata.hpp"
#include "reports/reports.hpp"

namespace quillance::reports {

namespace {

std::string header_name(std::string_view key) {
  if (key.ends_with("_cents")) return std::string(key.substr(0, key.size() - 6)) + "_mad";
  if (key == "tax_bp") return "tax_percent";
  if (key == "quantity_milli") return "quantity";
  return std::string(key);
}

// Numbers the report writes itself are never guarded: "-12.50" is an amount, not a formula.
bool is_written_number(std::string_view key) {
  return key.ends_with("_cents") || key == "tax_bp" || key == "quantity_milli";
}

void append_field(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

core::Result<std::string> report_to_csv(const json& report) {
  if (!report.is_object()) return core::fail("INVALID_INPUT");
  auto columns = report.find("columns");
  if (columns == report.end() || !columns->is_array()) return core::fail("INVALID_INPUT");
  std::vector<std::string> keys;
  for (const json& c : *columns) keys.push_back(c.is_string() ? c.get<std::string>() : c.dump());

  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ';';
    out += header_name(keys[i]);
  }
  out += "\r\n";
  auto rows = report.find("rows");
  if (rows != report.end() && rows->is_array()) {
    for (const json& row : *rows) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ';';
        std::string text = report_value_text(row, keys[i]);
        if (!is_written_number(keys[i])) text = masterdata::guard_formula(text);
        append_field(out, text);
      }
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace quillance::reports
