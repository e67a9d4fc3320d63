#pragma once
// The printable delivery note: one note's detail turned into a complete BC/BL page. It shows
// what was handed over and to whom, never a price.
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::deliveries {

// The style rules of the delivery note, appended after the BC/BL sheet.
std::string_view delivery_note_css();

// {html, document_type "delivery", language, page_numbers_supported true} from the note's
// detail {delivery, lines, source, …}; `language` "fr" or "ar". Reads only the given value.
// "INVALID_INPUT", "INVALID_ASSET" or "PRINT_LIMIT".
core::Result<json> render_delivery_note(const json& detail, std::string_view language);

}  // namespace quillance::deliveries
