/*
 * Converts a Binding to and from its JSON text and keeps that text in one settings row. Writing
 * goes from the event through serialize_binding to an upsert, and reading goes from the row
 * through parse_binding, which is stricter than plain JSON parsing. The functions share no state
 * beyond the database and begin no transaction of their own.
 */
#include "recovery/binding.hpp"

#include <array>
#include <limits>

#include "core/args.hpp"
#include "recovery/canonical_json.hpp"
#include "recovery/codes.hpp"

namespace quillance::recovery {

namespace {
}  // namespace

// Members are written by hand so that their order is fixed. After the first string that is not
// valid UTF-8 the later ones are skipped, and the incomplete text is dropped in favour of an
// error.
core::Result<std::string> serialize_binding(const Binding& b) {
  std::string out;
  CanonicalWriter w(out);
  w.raw('{');
  w.key("database_id");
  bool ok = w.string(b.database_id);
  w.raw(',');
  w.key("ledger_id");
  ok = ok && w.string(b.ledger_id);
  w.raw(',');
  w.key("seq");
  w.integer(b.seq);
  w.raw(',');
  w.key("hash");
  ok = ok && w.string(b.hash);
  w.raw(',');
  w.key("operation");
  if (b.operation) {
    ok = ok && w.string(*b.operation);
  } else {
    w.null();
  }
  w.raw('}');
  if (!ok) return core::fail(kStorage);
  return out;
}

std::optional<Binding> parse_binding(std::string_view text) {
  const ordered_json v = parse_strict(text);
  if (!v.is_object()) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kKeys = {"database_id", "ledger_id", "seq", "hash", "operation"};
  // Unknown keys are refused here. Repeated ones never get this far: parse_strict then returns a
  // discarded value, which is not an object.
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = false;
    for (auto k : kKeys) known = known || it.key() == k;
    if (!known) return std::nullopt;
  }
  Binding b;
  for (auto [key, field] : {std::pair{"database_id", &b.database_id}, {"ledger_id", &b.ledger_id}, {"hash", &b.hash}}) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  // A JSON integer in the signed 64-bit range: a fraction, an exponent or a quoted number is not.
  auto seq = core::integer_member(v, "seq");
  if (!seq) return std::nullopt;
  b.seq = *seq;
  // An absent member and an explicit null both leave the field empty; any other non-string is
  // refused.
  if (auto op = v.find("operation"); op != v.end() && !op->is_null()) {
    if (!op->is_string()) return std::nullopt;
    b.operation = op->get<std::string>();
  }
  return b;
}

core::Result<std::optional<Binding>> read_recovery_binding(core::Connection& db) {
  auto st = db.prepare_cached("SELECT value FROM settings WHERE key=?1");
  if (!st || st->parameter_count() != 1) return core::fail(kStorage);
  if (!st->bind(1, kBindingKey)) return core::fail(kStorage);
  auto row = st->step();
  if (!row) return core::fail(kStorage);
  if (!*row) return std::optional<Binding>();
  // A NULL value counts as a storage failure, not as a malformed binding, so it is caught before
  // the text is parsed.
  if (st->column_is_null(0)) return core::fail(kStorage);
  auto binding = parse_binding(st->column_text(0));
  if (!binding) return core::fail("RECOVERY_IDENTITY_INVALID");
  return binding;
}

core::Status write_recovery_binding(core::Connection& db, const Event& event, std::string_view hash,
                                    std::optional<std::string_view> operation) {
  Binding b{event.database_id, event.ledger_id, event.seq, std::string(hash),
            operation ? std::optional<std::string>(std::string(*operation)) : std::nullopt};
  auto text = serialize_binding(b);
  if (!text) return core::pass(text);
  // The upsert changes the existing row, which keeps its rowid, rather than deleting and inserting
  // it again.
  auto st = db.prepare_cached(
      "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  if (!st || !st->bind(1, kBindingKey) || !st->bind(2, std::string_view(*text)) || !st->run()) {
    return core::fail(kStorage);
  }
  return {};
}

bool bindings_equal(const Binding& a, const Binding& b) {
  return a.seq == b.seq && a.database_id == b.database_id && a.ledger_id == b.ledger_id && a.hash == b.hash &&
         a.operation == b.operation;
}

}  // namespace quillance::recovery
