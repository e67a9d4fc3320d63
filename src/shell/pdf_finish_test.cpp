// Finishing a printed PDF without a display: the counters land in the bottom margin of every
// page whatever the page's content left its transformation as, the page itself renders exactly as
// before, and fonts shrink to the glyphs the page shows while drawing the same.
#include <cairo.h>
#include <hb.h>
#include <poppler.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "output/page.hpp"
#include "shell/font_subset.hpp"
#include "shell/pdf_stamp.hpp"
#include "support/pdftotext.hpp"

namespace quillance::shell::pdf_finish_test {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr double kA4Width = 595.28, kA4Height = 841.89;

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two-byte glyph codes of `text` in the font, as a PDF hex string.
std::string glyph_codes(const std::string& font_bytes, const std::u32string& text) {
  hb_blob_t* blob = hb_blob_create(font_bytes.data(), static_cast<unsigned>(font_bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  std::string hex = "<";
  char buf[8];
  for (char32_t c : text) {
    hb_codepoint_t g = 0;
    EXPECT_TRUE(hb_font_get_nominal_glyph(font, c, &g));
    std::snprintf(buf, sizeof buf, "%04X", g);
    hex += buf;
  }
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return hex + ">";
}

// A PDF shaped as the web view writes them: a whole TrueType font shown through Identity-H with
// two-byte glyph codes, and page content that ends with its transformation flipped.
std::string webview_like_pdf(int pages, const std::string& first_op = "BT /F1 24 Tf") {
  const std::string font_bytes = read(kFontPath);
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle program = QPDFObjectHandle::newStream(&pdf, font_bytes);
  program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(font_bytes.size())));
  QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /FontDescriptor /FontName /AAAAAA+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0"
      " /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>"));
  descriptor.replaceKey("/FontFile2", program);
  QPDFObjectHandle cid = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /AAAAAA+DejaVuSans"
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 600 /CIDToGIDMap /Identity >>"));
  cid.replaceKey("/FontDescriptor", descriptor);
  QPDFObjectHandle type0 = pdf.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /AAAAAA+DejaVuSans /Encoding /Identity-H >>"));
  type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid}));

  QPDFPageDocumentHelper helper(pdf);
  for (int i = 0; i < pages; ++i) {
    const std::string content = first_op + " 72 700 Td " + glyph_codes(font_bytes, U"Hello") + " Tj ET\n" +
                                "0 0 1 rg 72 400 200 100 re f\n" +
                                // The page content leaves the space flipped, as the web view's does.
                                "1 0 0 -1 0 841.89 cm\n";
    QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 595.28 841.89] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", type0);
    resources.replaceKey("/Font", fonts);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
    helper.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.write();
  std::unique_ptr<Buffer> b(w.getBuffer());
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

struct Poppler {
  explicit Poppler(const std::string& pdf) {
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    doc = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    g_bytes_unref(bytes);
  }
  ~Poppler() {
    if (doc) g_object_unref(doc);
  }
  int pages() const { return doc ? poppler_document_get_n_pages(doc) : 0; }
  std::string text(int i) const {
    PopplerPage* p = poppler_document_get_page(doc, i);
    char* t = poppler_page_get_text(p);
    std::string s = t ? t : "";
    g_free(t);
    g_object_unref(p);
    return s;
  }
  // The page at 1 pixel per point, rows from the top.
  std::vector<std::uint32_t> pixels(int i, int& width, int& height) const {
    PopplerPage* p = poppler_document_get_page(doc, i);
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    poppler_page_render(p, cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
      std::memcpy(&out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)], cairo_image_surface_get_data(s) + y * stride,
                  static_cast<std::size_t>(width) * 4);
    cairo_surface_destroy(s);
    g_object_unref(p);
    return out;
  }
  PopplerDocument* doc = nullptr;
};

// Rows [from, to) of a page picture that are not white.
int ink_rows(const std::vector<std::uint32_t>& px, int width, int from, int to) {
  int rows = 0;
  for (int y = from; y < to; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((px[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] & 0xFFFFFF) != 0xFFFFFF) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

const output::PageMargins kMargins{16, 12, 18, 12};

output::CounterBox counter_of(bool arabic) {
  const auto layout = output::read_page_layout(output::render_bcbl_page(arabic, "T", output::delivery_print_css(output::page_word(arabic)), ""));
  return *layout.counter;
}

TEST(PdfFinish, CountersLandInTheBottomMarginOfEveryPageAndLeaveThePageAsItWas) {
  const std::string raw = webview_like_pdf(3);
  auto finished = finish_printed_pdf(raw, counter_of(false), std::nullopt, kMargins, {.subset_fonts = false});
  ASSERT_TRUE(finished) << finished.error().code;
  Poppler before(raw), after(*finished);
  ASSERT_EQ(after.pages(), 3);
  const int margin_top_row = static_cast<int>(kA4Height - 18 * 72 / 25.4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(after.text(i).find(std::to_string(i + 1) + " / 3"), std::string::npos) << after.text(i);
    EXPECT_NE(after.text(i).find("Page"), std::string::npos) << after.text(i);
    int w = 0, h = 0;
    const auto px_before = before.pixels(i, w, h);
    const auto px_after = after.pixels(i, w, h);
    // Above the bottom margin nothing changed; in it, the counter (and nothing at the top:
    // a counter placed in the page's flipped space would land there, upside down).
    EXPECT_TRUE(std::equal(px_before.begin(), px_before.begin() + static_cast<std::ptrdiff_t>(margin_top_row) * w, px_after.begin()));
    EXPECT_EQ(ink_rows(px_before, w, margin_top_row, h), 0);
    EXPECT_GT(ink_rows(px_after, w, margin_top_row, h), 4);
    EXPECT_EQ(ink_rows(px_after, w, 0, 40), 0);
  }
}

TEST(PdfFinish, TheArabicCounterIsShapedText) {
  auto finished = finish_printed_pdf(webview_like_pdf(1), counter_of(true), std::nullopt, kMargins);
  ASSERT_TRUE(finished);
  // pdftotext puts the right-to-left run back in reading order.
  const std::string text = testing::pdftotext(*finished);
  EXPECT_NE(text.find("1 / 1"), std::string::npos) << text;
  EXPECT_NE(text.find("\xD8\xB5\xD9\x81\xD8\xAD\xD8\xA9"), std::string::npos) << text;  // صفحة
}

TEST(PdfFinish, APageWithoutCounterIsOnlySubset) {
  const std::string raw = webview_like_pdf(1);
  auto finished = finish_printed_pdf(raw, std::nullopt, std::nullopt, kMargins);
  ASSERT_TRUE(finished);
  Poppler after(*finished);
  EXPECT_EQ(after.text(0).find("1 / 1"), std::string::npos);
  EXPECT_FALSE(finish_printed_pdf("%PDF-1.7 not really", std::nullopt, std::nullopt, kMargins));
}

// The watermark read from a page stands on every page: faint ink of its colour, where its rule
// places it (turned about its centre, on the start side of a right-to-left page when it is only
// as wide as its text), drawn over the page without changing anything away from it. A draft
// watermark left to the web view stands on one page only.
TEST(PdfFinish, TheWatermarkStandsOnEveryPageWhereItsRulePlacesIt) {
  struct Case {
    const char* why;
    const char* dir;
    std::string rule;
    const char* text;
    int expected_red;  // the colour over white of a pixel the text covers whole
    double centre_x;   // where the box's centre lies across the sheet (fraction of its width)
  } cases[] = {
      {"a box 80 % wide from 10 %, its text centred", "ltr",
       ".order-watermark{position:fixed;inset-block-start:38%;inset-inline-start:10%;width:80%;text-align:center;"
       "font-size:60pt;font-weight:bold;color:rgba(120,120,120,.14);transform:rotate(-25deg)}",
       "BROUILLON", 236, 0.5},
      {"the same on a right-to-left page, in Arabic", "rtl",
       ".order-watermark{position:fixed;inset-block-start:38%;inset-inline-start:10%;width:80%;text-align:center;"
       "font-size:60pt;font-weight:bold;color:rgba(120,120,120,.14);transform:rotate(-25deg)}",
       "\xD9\x85\xD8\xB3\xD9\x88\xD8\xAF\xD8\xA9", 236, 0.5},
      {"as wide as its text, 10 % from the left, the body's colour at 8 %", "ltr",
       ".draft-watermark{position:fixed;inset-block-start:40%;inset-inline-start:10%;font-size:60pt;opacity:.08;"
       "transform:rotate(-25deg)}",
       "BROUILLON", 237, -1},
      {"as wide as its text, 10 % from the right", "rtl",
       ".draft-watermark{position:fixed;inset-block-start:40%;inset-inline-start:10%;font-size:60pt;opacity:.08;"
       "transform:rotate(-25deg)}",
       "\xD9\x85\xD8\xB3\xD9\x88\xD8\xAF\xD8\xA9", 237, -2},
  };
  const double left = kMargins.left_mm * 72 / 25.4, right = kMargins.right_mm * 72 / 25.4;
  const double top = kMargins.top_mm * 72 / 25.4, bottom = kMargins.bottom_mm * 72 / 25.4;
  const double area_width = kA4Width - left - right, area_height = kA4Height - top - bottom;
  const std::string raw = webview_like_pdf(3);
  Poppler before(raw);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string klass = std::string(c.rule).substr(1, std::string(c.rule).find('{') - 1);
    const std::string page = std::string("<!doctype html><html dir='") + c.dir +
                             "'><head><style>body{color:#203239;font:10pt/1.4 Arial, sans-serif}" + c.rule +
                             "</style></head><body><div class='" + klass + "'>" + c.text + "</div><p>x</p></body></html>";
    const auto layout = output::read_page_layout(page);
    ASSERT_TRUE(layout.watermark);
    auto finished = finish_printed_pdf(raw, std::nullopt, layout.watermark, kMargins, {.subset_fonts = false});
    ASSERT_TRUE(finished) << finished.error().code;
    Poppler after(*finished);
    ASSERT_EQ(after.pages(), 3);
    for (int i = 0; i < 3; ++i) {
      int w = 0, h = 0;
      const auto px_before = before.pixels(i, w, h);
      const auto px_after = after.pixels(i, w, h);
      double sum_x = 0, sum_y = 0;
      int changed = 0, min_red = 255, min_y = h, max_y = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
          if (px_before[at] == px_after[at]) continue;
          ++changed;
          sum_x += x;
          sum_y += y;
          min_y = std::min(min_y, y);
          max_y = std::max(max_y, y);
          if ((px_before[at] & 0xFFFFFF) == 0xFFFFFF) min_red = std::min(min_red, static_cast<int>((px_after[at] >> 16) & 0xFF));
        }
      }
      ASSERT_GT(changed, 1500) << "page " << i + 1;
      // Faint: never darker than its colour over white, and that dark where a glyph covers a pixel,
      // also where joined letters overlap.
      EXPECT_NEAR(min_red, c.expected_red, 2) << "page " << i + 1;
      // One line of 64 printed points (60 CSS points), its box's top at its offset into the area
      // and its centre half a line below; turned, the text spans more height than a line has.
      const double centre_y = top + (c.expected_red == 236 ? 0.38 : 0.40) * area_height + 1.4 * 64 / 2;
      EXPECT_NEAR(sum_y / changed, centre_y, 20) << "page " << i + 1;
      EXPECT_GT(max_y - min_y, 75) << "page " << i + 1;  // an upright line of its ink is ~50
      EXPECT_GT(min_y, 40);                          // nothing at the top of the sheet
      EXPECT_LT(max_y, kA4Height - bottom - 40);     // nor down in the bottom margin
      const double mean_x = sum_x / changed / kA4Width;
      if (c.centre_x > 0) {
        EXPECT_NEAR(mean_x, c.centre_x, 0.03);
      } else {
        // Only as wide as its text: its start edge 10 % into the area from the page's start side.
        const double start_edge = (left + 0.1 * area_width) / kA4Width;
        if (c.centre_x == -1) {
          EXPECT_GT(mean_x, start_edge);
          EXPECT_LT(mean_x, 0.5);
        } else {
          EXPECT_LT(mean_x, 1 - start_edge);
          EXPECT_GT(mean_x, 0.5);
        }
      }
    }
  }
}

QPDFObjectHandle font_program(QPDF& doc) {
  for (auto& o : doc.getAllObjects()) {
    if (o.isStream() && o.getDict().hasKey("/Length1")) return o;
  }
  return QPDFObjectHandle::newNull();
}

TEST(FontSubset, KeepsTheShownGlyphsAtTheirIdsAndRendersTheSame) {
  const std::string raw = webview_like_pdf(2);
  QPDF doc;
  doc.processMemoryFile("raw.pdf", raw.data(), raw.size());
  const SubsetStats stats = subset_embedded_fonts(doc);
  EXPECT_EQ(stats.fonts, 1u);
  EXPECT_GT(stats.bytes_before, 700'000u);
  EXPECT_LT(stats.bytes_after, 40'000u);

  QPDFObjectHandle program = font_program(doc);
  ASSERT_TRUE(program.isStream());
  std::shared_ptr<Buffer> data = program.getStreamData(qpdf_dl_generalized);
  EXPECT_EQ(program.getDict().getKey("/Length1").getIntValue(), static_cast<long long>(data->getSize()));
  // Same ids: "H" still has its outline at its old id, a glyph the page never showed has none.
  const std::string whole = read(kFontPath);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data->getBuffer()), static_cast<unsigned>(data->getSize()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  auto gid = [&](const char32_t c) { return std::stoul(glyph_codes(whole, std::u32string(1, c)).substr(1, 4), nullptr, 16); };
  hb_glyph_extents_t ext{};
  EXPECT_TRUE(hb_font_get_glyph_extents(font, static_cast<hb_codepoint_t>(gid(U'H')), &ext));
  EXPECT_GT(ext.width, 0);
  hb_glyph_extents_t none{};
  hb_font_get_glyph_extents(font, static_cast<hb_codepoint_t>(gid(U'Z')), &none);
  EXPECT_EQ(none.width, 0);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);

  QPDFWriter w(doc);
  w.setOutputMemory();
  w.write();
  std::unique_ptr<Buffer> b(w.getBuffer());
  const std::string subset(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  EXPECT_LT(subset.size(), raw.size() / 10);
  Poppler before(raw), after(subset);
  for (int i = 0; i < 2; ++i) {
    int wd = 0, ht = 0;
    EXPECT_EQ(before.pixels(i, wd, ht), after.pixels(i, wd, ht)) << "page " << i;
  }
}

TEST(FontSubset, TextWithAFontItCannotNameLeavesEveryFontWhole) {
  // Text shown before any font was chosen: which font it uses is not known here.
  const std::string raw = webview_like_pdf(1, "BT");
  QPDF doc;
  doc.processMemoryFile("raw.pdf", raw.data(), raw.size());
  EXPECT_EQ(subset_embedded_fonts(doc).fonts, 0u);
}

}  // namespace
}  // namespace quillance::shell::pdf_finish_test
