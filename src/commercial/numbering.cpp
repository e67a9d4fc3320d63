// Document numbers: taken once, when a draft is created, from the kind's numbering rule and a
// counter per kind and year (or per kind). A number borne by any document already is skipped,
// so a rule changed back and forth never hands out a number twice.
#include <string>

#include "commercial/commercial.hpp"
#include "core/args.hpp"
#include "core/dates.hpp"
#include "core/storage_error.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kYearlyCounterUp =
    "INSERT INTO sequences VALUES(?1,?2,1) ON CONFLICT(kind,year) DO UPDATE SET last_value=last_value+1";
constexpr std::string_view kYearlyCounter = "SELECT last_value FROM sequences WHERE kind=?1 AND year=?2";
constexpr std::string_view kRunningCounterUp =
    "INSERT INTO numbering_counters VALUES(?1,1) ON CONFLICT(kind) DO UPDATE SET last_value=last_value+1";
constexpr std::string_view kRunningCounter = "SELECT last_value FROM numbering_counters WHERE kind=?1";
constexpr std::string_view kNumberTaken = "SELECT EXISTS(SELECT 1 FROM commercial_documents WHERE number=?1)";

constexpr int kMaxAttempts = 10'000;
// Wider than any counter value can be written (int64 has 19 digits), and far beyond the 2..8 the
// settings page accepts; only a restored or edited file can bring more.
constexpr std::uint64_t kMaxDigits = 18;

struct Rule {
  std::string prefix;
  std::size_t digits = 0;
  bool yearly = false;
};

const json& member_or_null(const json& obj, std::string_view key) {
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

core::Result<Rule> read_rule(const json& settings, std::string_view kind) {
  const json& rule = member_or_null(member_or_null(settings, "numbering"), kind);
  Rule out;
  auto prefix = core::required_text(rule, "prefix");
  if (!prefix) return core::pass(prefix);
  out.prefix = std::move(*prefix);
  const json& digits = member_or_null(rule, "digits");
  if (!digits.is_number_unsigned() && !(digits.is_number_integer() && digits.get<std::int64_t>() >= 0)) {
    return core::fail("INVALID_NUMBERING");
  }
  const auto width = digits.get<std::uint64_t>();
  if (width > kMaxDigits) return core::fail("INVALID_NUMBERING");
  out.digits = static_cast<std::size_t>(width);
  const json& year = member_or_null(rule, "year");
  if (!year.is_boolean()) return core::fail("INVALID_NUMBERING");
  out.yearly = year.get<bool>();
  return out;
}

std::string padded(std::int64_t value, std::size_t digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

// Raises the counter by one (creating it at 1) and reads the value taken.
core::Result<std::int64_t> next_counter_value(core::Connection& db, std::string_view kind, const Rule& rule,
                                              std::int64_t year) {
  auto up = db.prepare_cached(rule.yearly ? kYearlyCounterUp : kRunningCounterUp);
  if (!up) return core::pass_db(up);
  if (auto b = up->bind(1, kind); !b) return core::pass_db(b);
  if (rule.yearly) {
    if (auto b = up->bind(2, year); !b) return core::pass_db(b);
  }
  if (auto r = up->run(); !r) return core::pass_db(r);

  auto read = db.prepare_cached(rule.yearly ? kYearlyCounter : kRunningCounter);
  if (!read) return core::pass_db(read);
  if (auto b = read->bind(1, kind); !b) return core::pass_db(b);
  if (rule.yearly) {
    if (auto b = read->bind(2, year); !b) return core::pass_db(b);
  }
  auto row = read->step();
  if (!row) return core::pass_db(row);
  if (!*row || read->column_type(0) != SQLITE_INTEGER) return std::unexpected(core::storage_error());
  return read->column_int64(0);
}

core::Result<bool> number_taken(core::Connection& db, const std::string& candidate) {
  auto st = db.prepare_cached(kNumberTaken);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, std::string_view(candidate)); !b) return core::pass_db(b);
  auto row = st->step();
  if (!row) return core::pass_db(row);
  if (!*row) return std::unexpected(core::storage_error());
  return st->column_int64(0) != 0;
}

}  // namespace

core::Result<std::string> allocate_document_number(core::Connection& db, std::string_view kind, std::string_view date) {
  if (auto d = core::parse_date_arg(date); !d) return core::pass(d);
  auto settings = masterdata::load_commercial_settings(db);
  if (!settings) return core::pass(settings);
  auto rule = read_rule(*settings, kind);
  if (!rule) return core::pass(rule);

  const std::string_view year_text = date.substr(0, 4);
  std::int64_t year = 0;  // four digits, checked by parse_date_arg
  for (char c : year_text) year = year * 10 + (c - '0');
  std::string stem = rule->prefix + "-";
  if (rule->yearly) stem.append(year_text).append("-");

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto value = next_counter_value(db, kind, *rule, year);
    if (!value) return core::pass(value);
    std::string candidate = stem + padded(*value, rule->digits);
    auto taken = number_taken(db, candidate);
    if (!taken) return core::pass(taken);
    if (!*taken) return candidate;
  }
  return core::fail("NUMBERING_LIMIT");
}

}  // namespace quillance::commercial
