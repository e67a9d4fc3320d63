// Payment methods: the list every signed-in user may read for the payment form.
#include "core/query.hpp"
#include "masterdata/masterdata.hpp"

namespace quillance::masterdata {

namespace {

constexpr const char* kListPaymentMethods = "SELECT * FROM payment_methods ORDER BY position,code";

}  // namespace

core::Result<json> list_payment_methods(state::AppState& state, const state::Actor& /*actor*/, const json& /*args*/) {
  return core::query_json(state.db, kListPaymentMethods, {});
}

}  // namespace quillance::masterdata
