#pragma once
// The printable order form: one sales order detail turned into a complete BC/BL page.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::orders {

// A JSON integer from 0 to 2^63−1, or a text of an optional sign and decimal digits whose value
// lies in that range ("-0" reads as 0). Anything else is "INVALID_INPUT".
core::Result<std::int64_t> parse_nonnegative_integer(const json& value);

// The style rules of the order form, appended after the shared page sheets.
std::string_view order_form_css();

// {html, document_type "order", language, page_numbers_supported true} from the order detail
// {order, lines, totals, source_quote, catalogue_metadata_provenance}; `language` "fr" or "ar".
// "INVALID_INPUT", "INVALID_ASSET", "AMOUNT_LIMIT" or "PRINT_LIMIT".
core::Result<json> render_order_document(const json& detail, std::string_view language);

}  // namespace quillance::orders
