// Payment methods: the six codes are fixed by the schema; a settings manager changes their
// labels, whether they are offered and their place in lists. Recorded payments keep a copy of
// the labels, and a method that a payment uses cannot be deleted (the schema refuses it).
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"
#include "masterdata/handlers.hpp"

namespace quillance::masterdata {

namespace {

constexpr std::string_view kListPaymentMethods = "SELECT * FROM payment_methods ORDER BY position,code";
constexpr std::string_view kUpsertPaymentMethod =
    "INSERT INTO payment_methods VALUES(?1,?2,?3,?4,?5) ON CONFLICT(code) DO UPDATE SET label_fr=excluded.label_fr,"
    "label_ar=excluded.label_ar,active=excluded.active,position=excluded.position";
constexpr std::string_view kDeletePaymentMethod = "DELETE FROM payment_methods WHERE code=?1";

enum class Op { Save, Delete };

// Both integers are required here: a method has no default place and no default state.
core::Result<std::vector<core::SqlValue>> read_method(const std::string& code, const json& args) {
  auto active = core::read_int_field(args, "active");
  if (!active) return core::pass(active);
  auto position = core::read_int_field(args, "position");
  if (!position) return core::pass(position);
  if (*position < 0 || *position > 99 || (*active != 0 && *active != 1)) return core::fail("INVALID_INPUT");
  auto label_fr = core::required_text(args, "label_fr");
  if (!label_fr) return core::pass(label_fr);
  auto label_ar = core::required_text(args, "label_ar");
  if (!label_ar) return core::pass(label_ar);
  return std::vector<core::SqlValue>{code, std::move(*label_fr), std::move(*label_ar), *active, *position};
}

core::Result<json> save_or_delete_payment_method(AppState& state, const Actor& actor, Op op, const json& args) {
  auto code = core::required_text(args, "code");
  if (!code) return core::pass(code);
  auto& db = state.db;
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  std::vector<core::SqlValue> params{*code};
  if (op == Op::Save) {
    auto method = read_method(*code, args);
    if (!method) return core::pass(method);
    params = std::move(*method);
  }
  // A code outside the six fails the table's CHECK; one a payment uses fails its trigger
  // ("IMMUTABLE_RECORD"). An unknown code deletes nothing and still succeeds.
  auto st = db.prepare_cached(op == Op::Save ? kUpsertPaymentMethod : kDeletePaymentMethod);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind_all(params); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  const char* operation = op == Op::Save ? "payment_methods.save" : "payment_methods.delete";
  if (auto audit = core::write_audit_with_context(db, actor.id, "PAYMENT_METHOD_UPDATED", "payment_method", *code,
                                                  json{{"operation", operation}});
      !audit) {
    return core::pass(audit);
  }
  if (auto done = tx->commit(); !done) return core::pass_db(done);
  return json{{"ok", true}};
}

}  // namespace

core::Result<json> list_payment_methods(AppState& state, const Actor& /*actor*/, const json& /*args*/) {
  return core::query_json(state.db, kListPaymentMethods, {});
}

core::Result<json> save_payment_method(AppState& state, const Actor& actor, const json& args) {
  return save_or_delete_payment_method(state, actor, Op::Save, args);
}

core::Result<json> delete_payment_method(AppState& state, const Actor& actor, const json& args) {
  return save_or_delete_payment_method(state, actor, Op::Delete, args);
}

}  // namespace quillance::masterdata
