#pragma once
// The frame of every order write: the request record looked up first inside the transaction
// (a replay answers the order as it stands now, a different reuse of the id is refused), the
// request record written last.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "state/app_state.hpp"

namespace quillance::orders {

// Inside the open transaction: none when the request id is new; the detail of the recorded
// order with "replayed": true for a repeat of the same operation, actor and fingerprint;
// "REQUEST_CONFLICT" for any other use of the id.
core::Result<std::optional<json>> replay_of(core::Connection& db, std::string_view request_id,
                                            std::string_view operation, const state::Actor& actor,
                                            std::string_view fingerprint);

// The start of every order write: BEGIN IMMEDIATE, then the request record. A repeat of the
// same request is answered with the order as it stands (the transaction committed, nothing
// written); otherwise the open transaction is handed to the write.
struct OrderWrite {
  std::optional<core::Transaction> tx;
  std::optional<json> replayed;
};
core::Result<OrderWrite> begin_order_write(core::Connection& db, std::string_view request_id,
                                           std::string_view operation, const state::Actor& actor,
                                           std::string_view fingerprint);

core::Status record_order_request(core::Connection& db, std::string_view request_id, std::string_view operation,
                                  const state::Actor& actor, std::string_view fingerprint, std::string_view order_id);


}  // namespace quillance::orders
