// Matching the rows of an import file against the stored records and the rows before them, and
// the summary and pages built from the result. Pure functions over JSON rows: the database is
// read by the caller.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <unordered_map>

#include "masterdata/csv_import.hpp"
#include "core/text_case.hpp"

namespace quillance::masterdata {

namespace {

// Keeps neighbouring fields apart in a signature: without it "ab" followed by "c" would equal "a"
// followed by "bc".
constexpr char kSignatureSeparator = '\x1F';

// A missing member and one that is not a string both read as "", so callers need no check of their
// own.
std::string text_or_empty(const json& row, std::string_view key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string normalized_member(const json& row, std::string_view key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : normalized_value_text(*it);
}

using Entry = ComparisonRow;

using Buckets = std::unordered_map<std::string, std::vector<std::size_t>>;

// The comparison set with one index per way of matching, each from a value to the positions of
// the rows that hold it, so that a file row costs a few lookups however large the table is.
class ComparisonSet {
 public:
  // The indexes store positions, not pointers, so they survive a reallocation of entries_. Entries
  // are never erased, which keeps each position valid for the life of the set.
  explicit ComparisonSet(std::vector<Entry> stored) : entries_(std::move(stored)) {
    for (std::size_t at = 0; at < entries_.size(); ++at) index(at);
  }

  void append(Entry e) {
    const std::size_t at = entries_.size();
    entries_.push_back(std::move(e));
    index(at);
  }

  void replace(std::size_t at, Entry e) {
    // Must come before the assignment: unindex reads the old values to find the buckets that hold
    // this position.
    unindex(at);
    entries_[at] = std::move(e);
    index(at);
  }

  const Entry& operator[](std::size_t at) const { return entries_[at]; }

  // These spans look straight into a bucket. Read them before the next append or replace, which
  // may reallocate or erase it.
  std::span<const std::size_t> with_ice(const std::string& ice) const { return find(by_ice_, ice); }
  std::span<const std::size_t> with_key(const std::string& key) const { return find(by_key_, key); }
  std::span<const std::size_t> with_signature(const std::string& sig) const { return find(by_signature_, sig); }

 private:
  static std::span<const std::size_t> find(const Buckets& buckets, const std::string& value) {
    auto it = buckets.find(value);
    if (it == buckets.end()) return {};
    return it->second;
  }
  static void remove(Buckets& buckets, const std::string& value, std::size_t at) {
    auto it = buckets.find(value);
    if (it == buckets.end()) return;
    std::erase(it->second, at);
    if (it->second.empty()) buckets.erase(it);
  }
  void index(std::size_t at) {
    const Entry& e = entries_[at];
    // An empty ICE and an absent signature are left out, so rows lacking them never match each
    // other that way. The key is indexed even when empty. unindex must mirror these conditions
    // exactly.
    if (!e.ice.empty()) by_ice_[e.ice].push_back(at);
    by_key_[e.key].push_back(at);
    if (e.signature) by_signature_[*e.signature].push_back(at);
  }
  void unindex(std::size_t at) {
    const Entry& e = entries_[at];
    if (!e.ice.empty()) remove(by_ice_, e.ice, at);
    remove(by_key_, e.key, at);
    if (e.signature) remove(by_signature_, *e.signature, at);
  }

  std::vector<Entry> entries_;
  Buckets by_ice_, by_key_, by_signature_;
};

// The candidates of the first way of matching that finds any.
std::span<const std::size_t> candidates(ImportEntity entity, const ComparisonSet& set, const Entry& record) {
  // The order is a ranking, and a later way is not used to narrow down an earlier one: if two
  // stored clients share the record's ICE, both are returned even when its code would single out
  // one of them.
  if (entity == ImportEntity::Clients && !record.ice.empty()) {
    if (auto found = set.with_ice(record.ice); !found.empty()) return found;
  }
  if (auto found = set.with_key(record.key); !found.empty()) return found;
  if (record.signature) return set.with_signature(*record.signature);
  return {};
}

// A null code keeps the errors the row already has. The id is removed because a row in error
// points to no record.
void decide_error(ImportRow& row, const char* code) {
  if (code != nullptr) row.errors.emplace_back(code);
  row.action = ImportAction::Error;
  row.record.erase("id");
}

}  // namespace

std::string_view action_name(ImportAction action) {
  switch (action) {
    case ImportAction::Create: return "create";
    case ImportAction::Update: return "update";
    case ImportAction::Ignore: return "ignore";
    case ImportAction::Error: return "error";
    case ImportAction::Pending: break;
  }
  return "";
}

std::string normalized_value_text(const json& value) {
  if (!value.is_string()) return {};
  const auto& text = value.get_ref<const std::string&>();
  std::string words;
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's reading macro works with 32-bit offsets, so the size is capped to fit them.
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < size) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    // A negative c marks ill-formed UTF-8, whose bytes are kept as part of a word.
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      // The space is only noted here and written before the next word, so leading and trailing
      // blanks vanish and runs collapse: "  Sarl \t ATLAS " becomes "Sarl ATLAS", then "sarl
      // atlas".
      pending_space = !words.empty();
      continue;
    }
    if (pending_space) words += ' ';
    pending_space = false;
    words.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return core::lower_text(words);
}

std::optional<std::string> identity_signature(ImportEntity entity, const json& row) {
  std::vector<std::string_view> columns;
  if (entity == ImportEntity::CatalogItems) {
    columns = {"type", "name", "unit", "description"};
  } else {
    // The test below reads address and city by position, as parts[2] and parts[3]; reordering this
    // list means changing those indexes too.
    columns = {"type", "name", "address", "city", "country", "email"};
  }
  std::vector<std::string> parts;
  for (auto column : columns) parts.push_back(normalized_member(row, column));
  // A client is recognised by where it is: without an address or a city there is nothing to
  // tell two clients of the same name apart.
  if (entity == ImportEntity::Clients && (parts[2].empty() || parts[3].empty())) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kSignatureSeparator;
    out += parts[i];
  }
  return out;
}

ComparisonRow comparison_row(ImportEntity entity, const json& row) {
  return {text_or_empty(row, "id"), entity == ImportEntity::Clients ? text_or_empty(row, "ice") : std::string(),
          normalized_member(row, key_column(entity)), identity_signature(entity, row)};
}

void match_import_rows(ImportEntity entity, ImportPolicy policy, const json& stored_rows, std::vector<ImportRow>& rows) {
  std::vector<ComparisonRow> stored;
  stored.reserve(stored_rows.size());
  for (const auto& row : stored_rows) stored.push_back(comparison_row(entity, row));
  match_import_rows(entity, policy, std::move(stored), rows);
}

// Decides the rows strictly in file order, since each created or updated row changes what the
// following ones are compared with. A row can thus match an earlier row of the same file and take
// over its temporary id.
void match_import_rows(ImportEntity entity, ImportPolicy policy, std::vector<ComparisonRow> stored,
                       std::vector<ImportRow>& rows) {
  ComparisonSet set(std::move(stored));

  const std::string key = std::string(key_column(entity));
  // Under "new" the set only grows, so a suffix once found taken stays taken: each key as read
  // resumes where its last search stopped instead of counting from 1 again.
  std::unordered_map<std::string, std::uint64_t> next_suffix;

  for (std::size_t n = 0; n < rows.size(); ++n) {
    ImportRow& row = rows[n];
    if (!row.errors.empty()) {
      decide_error(row, nullptr);
      continue;
    }
    Entry record = comparison_row(entity, row.record);
    const auto found = candidates(entity, set, record);
    row.duplicate = !found.empty();
    // Under "new" a created copy keeps its ICE, so one stored client and one such copy already
    // make a third row with that ICE ambiguous.
    if (found.size() > 1) {
      decide_error(row, "AMBIGUOUS_DUPLICATE");
      continue;
    }
    // Numbered by position among all rows, failed ones included: if the first two rows fail, the
    // third still gets "__import_3".
    std::string temporary_id = std::string(kTemporaryIdPrefix) + std::to_string(n + 1);
    if (found.empty()) {
      row.action = ImportAction::Create;
      row.record["id"] = temporary_id;
      record.id = std::move(temporary_id);
      set.append(std::move(record));
      continue;
    }

    const std::size_t match = found.front();
    // A copy, because replace overwrites the entry it comes from and append may move it.
    const std::string match_id = set[match].id;
    switch (policy) {
      case ImportPolicy::Ignore:
        row.action = ImportAction::Ignore;
        row.record["id"] = match_id;
        break;
      case ImportPolicy::Update: {
        const auto bearers = set.with_key(record.key);
        // Matters when the match came from the ICE or the signature: a row with client A's ICE but
        // client B's code would otherwise give A a code that B already bears. After a match by key
        // the only bearer is the match itself.
        const bool claimed = std::ranges::any_of(bearers, [&](std::size_t at) { return set[at].id != match_id; });
        if (claimed) {
          decide_error(row, "DUPLICATE_REFERENCE");
          break;
        }
        row.action = ImportAction::Update;
        row.record["id"] = match_id;
        record.id = match_id;
        // Later rows meet the updated values: once a client's code goes from C1 to C9, a row with
        // code C1 no longer finds it by key.
        set.replace(match, std::move(record));
        break;
      }
      case ImportPolicy::New: {
        const std::string as_read = text_or_empty(row.record, key);
        std::string chosen = as_read;
        auto& k = next_suffix[as_read];
        // A row matched by ICE or signature whose key is free keeps it, as the loop never runs. If
        // "REF-1" is taken, the first such row becomes "REF-1-IMP-1" and leaves k at 1, so the
        // next tries "REF-1-IMP-2" at once. The test uses the normalized form, so a difference in
        // case alone still counts as taken.
        while (!set.with_key(normalized_value_text(chosen)).empty()) {
          chosen = as_read + "-IMP-" + std::to_string(++k);
        }
        row.record[key] = chosen;
        record.key = normalized_value_text(chosen);
        row.action = ImportAction::Create;
        row.record["id"] = temporary_id;
        record.id = std::move(temporary_id);
        set.append(std::move(record));
        break;
      }
    }
  }
}

ImportSummary count_import_rows(const std::vector<ImportRow>& rows) {
  ImportSummary s;
  s.total = static_cast<std::int64_t>(rows.size());
  for (const auto& row : rows) {
    s.created += row.action == ImportAction::Create;
    s.updated += row.action == ImportAction::Update;
    s.ignored += row.action == ImportAction::Ignore;
    s.errors += row.action == ImportAction::Error;
    // Counted apart from the action: an ambiguous row adds to both errors and duplicates.
    s.duplicates += row.duplicate;
  }
  return s;
}

json summary_json(const ImportSummary& s) {
  return {{"total", s.total},   {"created", s.created}, {"updated", s.updated},     {"ignored", s.ignored},
          {"errors", s.errors}, {"valid", s.valid()},   {"duplicates", s.duplicates}};
}

json import_summary(const std::vector<ImportRow>& rows) { return summary_json(count_import_rows(rows)); }

json import_row_json(const ImportRow& row) {
  return {{"line", row.line}, {"action", action_name(row.action)}, {"record", row.record}, {"errors", row.errors}};
}

ImportPage import_page(const std::vector<ImportRow>& rows, const json& page_arg) {
  ImportPage out;
  // Rounds up: 0 rows give 0 pages, 100 give 1 and 101 give 2.
  out.pages = static_cast<std::int64_t>((rows.size() + kImportPageSize - 1) / kImportPageSize);
  std::uint64_t page = 1;
  if (page_arg.is_number_unsigned()) page = std::max<std::uint64_t>(page_arg.get<std::uint64_t>(), 1);
  else if (page_arg.is_number_integer() && page_arg.get<std::int64_t>() > 0) page = page_arg.get<std::uint64_t>();
  // A page far past the end shows nothing; its number is kept within what a reply can carry.
  out.page = static_cast<std::int64_t>(std::min<std::uint64_t>(page, INT64_MAX));
  const std::uint64_t first = page - 1;
  // Comparing page numbers before multiplying keeps a huge page from overflowing begin. With 250
  // rows, first may be 0 to 2; with 200 rows, 2 also passes, but begin and end are then both 200
  // and the page is empty.
  if (first < rows.size() / kImportPageSize + 1) {
    const std::size_t begin = static_cast<std::size_t>(first) * kImportPageSize;
    const std::size_t end = std::min(rows.size(), begin + kImportPageSize);
    for (std::size_t i = begin; i < end; ++i) out.rows.push_back(import_row_json(rows[i]));
  }
  return out;
}

}  // namespace quillance::masterdata
