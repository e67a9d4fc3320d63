// The argument readers of this module's operations and the request fingerprints of its
// idempotent writes.
#include "core/args.hpp"
#include "core/requests.hpp"
#include "delivery_invoices/delivery_invoices.hpp"
#include "delivery_invoices/handlers.hpp"
#include "delivery_invoices/reading.hpp"

namespace quillance::delivery_invoices {

core::Status check_uuid(std::string_view text) { return core::parse_uuid_arg(text); }

core::Result<std::string> normalize_uuid(std::string_view text) {
  if (auto ok = core::parse_uuid_arg(text); !ok) return core::pass(ok);
  // The accepted forms differ only in their wrapping and hyphens: keep the 32 digits, then
  // write them back hyphenated in lower case.
  std::string digits;
  digits.reserve(32);
  std::string_view body = text;
  if (body.size() == 45) body.remove_prefix(9);
  for (char c : body) {
    if (c == '-' || c == '{' || c == '}') continue;
    digits.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  if (digits.size() != 32) return core::fail("INVALID_INPUT");
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(digits[i]);
  }
  return out;
}

core::Result<std::string> checked_text(std::string_view text, bool required) {
  return core::bounded_text(text, core::kMaxTextBytes, required);
}

core::Result<std::int64_t> json_count_field(const json& object, std::string_view key) {
  auto v = integer_member(object, key);
  if (!v) return core::fail("INVALID_SOURCE");
  return *v;
}

namespace {

core::Result<std::string> fingerprint_of(const json& record) {
  std::string fp = core::json_fingerprint(record);
  if (fp.size() != 64) return core::fail("INVALID_INPUT");
  return fp;
}

}  // namespace

core::Result<std::string> create_fingerprint(const Create& create) { return fingerprint_of(create_record(create)); }

core::Result<std::string> action_fingerprint(const Action& action) { return fingerprint_of(action_record(action)); }

}  // namespace quillance::delivery_invoices
