#pragma once
// Idempotent request records. A write that may be sent twice carries a client-chosen
// request_id; the same id with the same operation, actor and fingerprint replays the stored
// entity, any other reuse answers "REQUEST_CONFLICT".
#include <openssl/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace quillance::core {

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// OpenSSL's SHA-256, looked up once for the process. Naming the algorithm by EVP_sha256() at
// each hash makes OpenSSL look its implementation up again under a shared lock: with millions of
// short texts hashed on several threads at a start-up, that lookup cost more than the hashing.
const EVP_MD* sha256_method();
// Lower-case hexadecimal of raw digest bytes.
std::string lower_hex(const unsigned char* bytes, std::size_t size);
// Lower-case hex SHA-256 of the compact JSON text (json: keys ascending; ordered_json: declared order).
std::string json_fingerprint(const json& value);
std::string json_fingerprint(const ordered_json& value);

inline constexpr std::size_t kMaxRequestIdBytes = 100;

// Financial requests (payments, credit notes): the fingerprint is that of the whole argument
// object. No request_id text in args → nothing found / nothing recorded.
// Found → the stored entity_id; a request_id of 0 or more than 100 bytes → "INVALID_INPUT".
Result<std::optional<std::string>> find_financial_request(Connection& db, const json& args, std::string_view operation,
                                                          std::string_view actor_id);
Status insert_financial_request(Connection& db, const json& args, std::string_view operation, std::string_view entity_id,
                                std::string_view actor_id);

// Sales requests (orders, delivery notes): the fingerprint is computed by the caller.
struct SalesRequestEntity {
  std::string entity_type;
  std::string entity_id;
};
Result<std::optional<SalesRequestEntity>> find_sales_request(Connection& db, std::string_view request_id,
                                                             std::string_view actor_id, std::string_view operation,
                                                             std::string_view fingerprint);
Status record_sales_request(Connection& db, std::string_view request_id, std::string_view operation,
                            std::string_view actor_id, std::string_view fingerprint, std::string_view entity_type,
                            std::string_view entity_id);

// The reply of a replayed write: {"id": entity_id, "replayed": true}.
json replayed_reply(std::string_view entity_id);

}  // namespace quillance::core
