// The arguments, the read transaction and the reply of the BC/BL page operations.
#include "output/page_reply.hpp"

#include <array>
#include <utility>

#include "core/args.hpp"
#include "core/record_fields.hpp"
#include "core/sqlite.hpp"
#include "core/storage_error.hpp"
#include "output/page.hpp"

namespace quillance::output {

// Positions in `kFields` are the indexes used below: 0 is the id, 1 the language. The UUID parse
// serves only as a check, and the id is passed on as text, as it was sent. The language is
// compared exactly, so "AR" is refused.
core::Result<PageRequest> read_page_request(const json& args) {
  static constexpr std::array<std::string_view, 2> kFields = {"id", "language"};
  auto f = core::RecordFields::open(args, kFields, 1);
  if (!f) return core::pass(f);
  auto id = f->text(0);
  if (!id) return core::pass(id);
  auto language = f->text_or(1, "fr");
  if (!language) return core::pass(language);
  if (auto s = core::parse_uuid_arg(*id); !s) return core::fail("INVALID_INPUT");
  if (*language != "fr" && *language != "ar") return core::fail("INVALID_INPUT");
  return PageRequest{std::move(*id), std::move(*language)};
}

// Arguments are checked before the transaction begins, so a bad request never opens one. A
// deferred SQLite transaction takes its snapshot at the first read, which happens inside `page`.
// When `page` fails, its error is returned without a commit; when the commit fails, the finished
// reply is dropped.
core::Result<json> serve_document_page(core::Connection& db, const json& args,
                                       const std::function<core::Result<json>(const PageRequest&)>& page) {
  auto request = read_page_request(args);
  if (!request) return core::pass(request);
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::Deferred);
  if (!tx) return core::pass_db(tx);
  auto reply = page(*request);
  if (!reply) return core::pass(reply);
  if (auto c = tx->commit(); !c) return core::pass_db(c);
  return reply;
}

// The limit applies to the complete page, stylesheet and frame included, and a page of exactly the
// limit still passes.
core::Result<json> bcbl_page_reply(std::string_view document_type, std::string_view language, std::string_view title,
                                   std::string_view stylesheet, std::string_view body_html) {
  std::string html = render_bcbl_page(language == "ar", title, stylesheet, body_html);
  if (html.size() > max_print_page_bytes) return core::fail("PRINT_LIMIT");
  return json{{"html", std::move(html)},
              {"document_type", document_type},
              {"language", language},
              {"page_numbers_supported", true}};
}

}  // namespace quillance::output
