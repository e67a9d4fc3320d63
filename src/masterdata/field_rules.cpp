/*
 * Checks a client's ICE and e-mail by their characters alone; neither function trims, and both
 * accept an empty value as not filled in.
 */
#include "masterdata/field_rules.hpp"

#include <algorithm>

namespace quillance::masterdata {

bool is_valid_ice(std::string_view ice) {
  if (ice.empty()) return true;
  return ice.size() == 15 && std::ranges::all_of(ice, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_valid_email(std::string_view email) {
  if (email.empty()) return true;
  return email.find('@') != std::string_view::npos && email.find(' ') == std::string_view::npos;
}

}  // namespace quillance::masterdata
