#pragma once
// The operations that serve an order form or a delivery note ("….render" for the preview,
// "….print" before printing or saving as PDF) read the same arguments, read the document in one
// transaction and answer the same reply. Both only read.
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace quillance::core {
class Connection;
}

namespace quillance::output {

// {id, language} or [id, language]: `id` a UUID, `language` "fr" (when absent) or "ar".
// Anything else, an undeclared key included, is "INVALID_INPUT".
struct PageRequest {
  std::string id;
  std::string language;
};
core::Result<PageRequest> read_page_request(const json& args);

// Reads the request, then runs `page` inside one read transaction, so that the document, its
// lines and what it refers to are read as of one moment.
core::Result<json> serve_document_page(core::Connection& db, const json& args,
                                       const std::function<core::Result<json>(const PageRequest&)>& page);

// {html, document_type, language, page_numbers_supported true}: the BC/BL page (Arabic when
// `language` is "ar") around `body_html`; "PRINT_LIMIT" when it is larger than the print window
// accepts.
core::Result<json> bcbl_page_reply(std::string_view document_type, std::string_view language, std::string_view title,
                                   std::string_view stylesheet, std::string_view body_html);

}  // namespace quillance::output
