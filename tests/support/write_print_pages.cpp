// Writes the printable pages the document-output end-to-end test prints, made with the real page
// layer: write_print_pages <folder>. One file per page, named after the `id` the test asks for.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/print_pages.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_print_pages <folder>\n", stderr);
    return 2;
  }
  using quillance::testing::PrintPageShape;
  const struct {
    const char* id;
    PrintPageShape shape;
  } pages[] = {
      {"invoice-fr-1", {.arabic = false, .order_form = false, .lines = 8}},
      {"invoice-ar-1", {.arabic = true, .order_form = false, .lines = 8}},
      {"invoice-fr-3", {.arabic = false, .order_form = false, .lines = 50}},
      {"invoice-ar-3", {.arabic = true, .order_form = false, .lines = 50}},
      {"order-fr-1", {.arabic = false, .order_form = true, .lines = 8, .title = "BC-2027-0007"}},
      {"order-ar-1", {.arabic = true, .order_form = true, .lines = 8, .title = "BC-2027-0007"}},
  };
  for (const auto& p : pages) {
    std::ofstream out(std::string(argv[1]) + "/" + p.id + ".html", std::ios::binary);
    out << quillance::testing::invoice_like_page(p.shape);
    if (!out) return 1;
  }
  return 0;
}
