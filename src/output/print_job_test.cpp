#include "output/print_job.hpp"

#include <gtest/gtest.h>

#include "output/page.hpp"

namespace quillance::output {
namespace {

TEST(DocumentOutputArgs, ChoosesTheOperationAndKeepsOnlyWhatItReads) {
  struct Case {
    json args;
    std::string expected;  // the operation, or the error code
    json engine_args;
  };
  const Case cases[] = {
      // An order form drops the members only the command reads; "portrait" is the one orientation it takes.
      {{{"document_type", "order"}, {"id", "o1"}, {"language", "fr"}, {"orientation", "portrait"}, {"path", "/x.pdf"}},
       "orders.print", {{"id", "o1"}, {"language", "fr"}}},
      {{{"document_type", "delivery"}, {"id", "d1"}}, "deliveries.print", {{"id", "d1"}}},
      // Order forms are laid out for portrait pages only.
      {{{"document_type", "order"}, {"orientation", "landscape"}}, "INVALID_INPUT", nullptr},
      {{{"document_type", "delivery"}, {"orientation", nullptr}}, "INVALID_INPUT", nullptr},
      // A report member, even null, would make the operation print something else.
      {{{"document_type", "invoice"}, {"report", nullptr}}, "INVALID_INPUT", nullptr},
      {{{"document_type", "order"}, {"report", "vat"}}, "INVALID_INPUT", nullptr},
      // Commercial documents keep their orientation: the operation lays the page out for it.
      {{{"document_type", "invoice"}, {"id", "i1"}, {"orientation", "landscape"}, {"path", "/x.pdf"}},
       "commercial.print", {{"id", "i1"}, {"orientation", "landscape"}}},
      {{{"document_type", "credit"}}, "commercial.print", json::object()},
      {{{"document_type", "quotation"}, {"path", nullptr}}, "commercial.print", json::object()},
      // Types compare exactly; a non-text type is no type.
      {{{"document_type", "Order"}}, "INVALID_DOCUMENT_TYPE", nullptr},
      {{{"document_type", 7}}, "INVALID_DOCUMENT_TYPE", nullptr},
      {{{"document_type", nullptr}}, "INVALID_DOCUMENT_TYPE", nullptr},
      // Without a type: a report name selects report printing, anything else a commercial document.
      {{{"report", "vat"}, {"language", "ar"}, {"path", "/r.pdf"}}, "reports.print", {{"report", "vat"}, {"language", "ar"}}},
      {{{"report", nullptr}, {"id", "x"}}, "commercial.print", {{"report", nullptr}, {"id", "x"}}},
      {json::object(), "commercial.print", json::object()},
      {json::array(), "INVALID_INPUT", nullptr},
      {"order", "INVALID_INPUT", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_document_output_args(c.args);
    if (c.engine_args.is_null()) {
      ASSERT_FALSE(r) << c.args.dump();
      EXPECT_EQ(r.error().code, c.expected) << c.args.dump();
    } else {
      ASSERT_TRUE(r) << c.args.dump() << " " << r.error().code;
      EXPECT_EQ(r->operation, c.expected) << c.args.dump();
      EXPECT_EQ(r->engine_args, c.engine_args) << c.args.dump();
    }
  }
  EXPECT_TRUE(landscape_requested({{"orientation", "landscape"}}));
  EXPECT_FALSE(landscape_requested({{"orientation", "Landscape"}}));
  EXPECT_FALSE(landscape_requested(json::array()));
}

TEST(PageMarker, StandsBeforeEveryHeadEndAndTheDataUrlCarriesTheMarkedPage) {
  const std::string label = "document-0b7e1f9c-3c47-4b8f-9d1e-2f7a6c5d4e3b";
  const std::string marker = "<meta name=\"tavmir-document\" content=\"" + label + "\"></head>";
  EXPECT_EQ(mark_page("<head><title>a</title></head><body></body><head></head>", label),
            "<head><title>a</title>" + marker + "<body></body><head>" + marker);
  // A page without a head end carries no marker: the print window will never call it ready.
  EXPECT_EQ(mark_page("<html><body>x</body></html>", label), "<html><body>x</body></html>");

  EXPECT_EQ(page_data_url(""), "data:text/html;charset=utf-8;base64,");
  EXPECT_EQ(page_data_url("Ma"), "data:text/html;charset=utf-8;base64,TWE=");
  EXPECT_EQ(page_data_url("\xD8\xB5\xD9\x81\xD8\xAD\xD8\xA9"), "data:text/html;charset=utf-8;base64,2LXZgdit2Kk=");

  const std::string url = page_data_url("<p>x</p>");
  EXPECT_TRUE(allow_print_navigation("about:blank", url));
  EXPECT_TRUE(allow_print_navigation(url, url));
  EXPECT_FALSE(allow_print_navigation(url + "#top", url));
  EXPECT_FALSE(allow_print_navigation("about:blank#x", url));
  EXPECT_FALSE(allow_print_navigation("https://example.org/", url));
}

TEST(ReadinessProbe, NamesTheLabelAsAJsonString) {
  const std::string script = print_readiness_script("document-a\"b");
  EXPECT_NE(script.find("var label = \"document-a\\\"b\";"), std::string::npos);
  EXPECT_EQ(script.find("__MARKER__"), std::string::npos);
}

}  // namespace
}  // namespace quillance::output
