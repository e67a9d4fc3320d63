// Claims of delivery notes by invoices made from them. The invoicing from delivery notes writes
// them; this module reads them, to refuse the reversal of a claimed note and to show the claim.
#include "deliveries/claims.hpp"


#include "database/database.hpp"
#include "core/query.hpp"
#include "deliveries/deliveries.hpp"
#include "deliveries/store.hpp"

namespace quillance::deliveries {

namespace {

constexpr const char* kClaimsTable =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='active_delivery_claims')";
constexpr const char* kIsClaimed = "SELECT EXISTS(SELECT 1 FROM active_delivery_claims WHERE delivery_id=?1)";
constexpr const char* kClaims =
    "SELECT i.id,i.number,b.state FROM active_delivery_claims a JOIN invoice_delivery_batches b ON b.id=a.batch_id "
    "JOIN commercial_documents i ON i.id=a.invoice_id WHERE a.delivery_id=?1";

constexpr std::uint64_t kFirstClaimsVersion = 8;

}  // namespace

core::Result<bool> claims_table_exists(core::Connection& db) { return core::exists(db, kClaimsTable, {}); }

core::Result<bool> is_delivery_claimed(core::Connection& db, std::string_view delivery_id) {
  auto version = database::read_schema_version(db);
  if (!version) return core::pass(version);
  if (*version < kFirstClaimsVersion) return false;
  return core::exists(db, kIsClaimed, {std::string(delivery_id)});
}

core::Result<json> active_delivery_claims(core::Connection& db, std::string_view delivery_id) {
  auto version = database::read_schema_version(db);
  if (!version) return core::pass(version);
  if (*version < kFirstClaimsVersion) return json::array();
  return core::query_json(db, kClaims, {std::string(delivery_id)});
}

}  // namespace quillance::deliveries
