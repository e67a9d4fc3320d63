#pragma once
// nlohmann::json keeps object keys in ascending byte order, which is the order every reply
// and every fingerprint relies on; ordered_json is for records written in declared order.
#include <nlohmann/json.hpp>

namespace quillance {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace quillance
