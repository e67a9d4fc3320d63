// The life of a quotation: a draft is sent, and a sent quotation is accepted, refused or left to
// expire. Nothing leads back to a draft and nothing skips "sent"; the schema's guards hold the
// same rule for every other writer.
#include "commercial/handlers.hpp"
#include "core/args.hpp"
#include "core/audit.hpp"
#include "core/query.hpp"
#include "core/storage_error.hpp"

namespace quillance::commercial {

namespace {

constexpr std::string_view kSelectKindAndStatus = "SELECT kind,status FROM commercial_documents WHERE id=?1";
constexpr std::string_view kSetStatus =
    "UPDATE commercial_documents SET status=?1,updated_at=CURRENT_TIMESTAMP WHERE id=?2";

struct Transition {
  std::string_view from;
  std::string_view to;
};
constexpr Transition kAllowed[] = {
    {"draft", "sent"}, {"sent", "accepted"}, {"sent", "refused"}, {"sent", "expired"}};

bool allowed(std::string_view from, std::string_view to) {
  for (const auto& t : kAllowed) {
    if (t.from == from && t.to == to) return true;
  }
  return false;
}

}  // namespace

core::Result<json> transition_quotation(core::Connection& db, const state::Actor& actor, std::string_view id,
                                        std::string_view status) {
  auto tx = core::Transaction::begin(db);
  if (!tx) return core::pass_db(tx);
  auto stored = core::query_json(db, kSelectKindAndStatus, {std::string(id)});
  if (!stored) return core::pass(stored);
  if (stored->empty()) return std::unexpected(core::storage_error());
  const json& row = (*stored)[0];
  if (row["kind"] != "quotation" || !row["status"].is_string() ||
      !allowed(row["status"].get_ref<const std::string&>(), status)) {
    return core::fail("INVALID_TRANSITION");
  }

  auto st = db.prepare_cached(kSetStatus);
  if (!st) return core::pass_db(st);
  if (auto b = st->bind(1, status); !b) return core::pass_db(b);
  if (auto b = st->bind(2, id); !b) return core::pass_db(b);
  if (auto r = st->run(); !r) return core::pass_db(r);
  // The action carries the status as it was asked for, so its suffix stays in lower case.
  if (auto a = core::write_audit(db, actor.id, "QUOTATION_" + std::string(status), id); !a) return core::pass(a);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return load_document(db, id);
}

// "quotations.transition" {id, status}: "quotations.validate" is checked by the gateway.
core::Result<json> handle_quotations_transition(state::AppState& state, const state::Actor& actor, const json& args) {
  auto id = core::required_text(args, "id");
  if (!id) return core::pass(id);
  auto status = core::required_text(args, "status");
  if (!status) return core::pass(status);
  return transition_quotation(state.db, actor, *id, *status);
}

}  // namespace quillance::commercial
