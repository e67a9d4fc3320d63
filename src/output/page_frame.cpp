// The two frames around a printed page's body. Both declare the page's language and
// direction, its character set and a content-security policy that admits only inline styles
// and data-URL images, so a page can never reach outside itself even when a stored text
// slipped through unescaped. The pieces follow each other without line breaks.
#include <string>
#include <string_view>

#include "output/page.hpp"
#include "output/replace_all.hpp"

namespace quillance::output {
namespace {

std::string page_head(bool arabic) {
  std::string out = "<!doctype html><html lang='";
  out.append(page_language(arabic)).append("' dir='").append(page_direction(arabic));
  out += "'><head><meta charset='utf-8'>";
  return out;
}

std::string policy_element(std::string_view policy) {
  std::string out = "<meta http-equiv='Content-Security-Policy' content=\"";
  out.append(policy).append("\">");
  return out;
}

std::string page_tail(std::string_view title, std::string_view stylesheet, std::string_view body_html) {
  std::string out = "<title>" + html_escape(title) + "</title><style>";
  out.append(stylesheet).append("</style></head><body>").append(body_html).append("</body></html>");
  return out;
}

}  // namespace

std::string render_html_page(bool arabic, std::string_view title, bool report, std::string_view body_html) {
  std::string css(document_stylesheet());
  replace_all(css, "__PAGE__", page_word(arabic));
  std::string out = page_head(arabic);
  if (report) out += "<meta name='tavmir-report' content='true'>";
  out += policy_element("default-src 'none'; img-src data:; style-src 'unsafe-inline'");
  out += page_tail(title, css, body_html);
  return out;
}

std::string render_bcbl_page(bool arabic, std::string_view title, std::string_view stylesheet,
                             std::string_view body_html) {
  // The print window reads this marker as "this page needs its page counters"; the order
  // form and the delivery note always carry it.
  std::string out = page_head(arabic) + "<meta name='tavmir-bcbl-pagination' content='css-margin-boxes-v1'>";
  out += policy_element("default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'");
  out += page_tail(title, stylesheet, body_html);
  return out;
}

}  // namespace quillance::output
