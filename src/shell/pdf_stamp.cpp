#include "shell/pdf_stamp.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <numbers>
#include <utility>

#include "shell/font_subset.hpp"

namespace quillance::shell {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};
using Surface = std::unique_ptr<cairo_surface_t, Freer<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Freer<cairo_t, cairo_destroy>>;
using FontDescription = std::unique_ptr<PangoFontDescription, Freer<PangoFontDescription, pango_font_description_free>>;
struct GObjectFree {
  void operator()(gpointer p) const noexcept {
    if (p != nullptr) g_object_unref(p);
  }
};
using Layout = std::unique_ptr<PangoLayout, GObjectFree>;

PageSize page_size_of(QPDFPageObjectHelper& page) {
  const auto box = page.getMediaBox().getArrayAsRectangle();
  PageSize size{box.urx - box.llx, box.ury - box.lly};
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  if (rotate.isInteger() && (rotate.getIntValue() % 180) != 0) std::swap(size.width_pt, size.height_pt);
  return size;
}

// A layout on `cr` in one font. One unit is one point on a PDF surface: sizes in points are
// taken as they are.
Layout layout_for(cairo_t* cr, const std::string& family, double size_pt, bool bold, bool italic, bool rtl) {
  Layout layout(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_cairo_context_set_resolution(context, 72);
  pango_context_set_base_dir(context, rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  pango_layout_set_auto_dir(layout.get(), FALSE);
  pango_layout_context_changed(layout.get());
  FontDescription font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family.empty() ? "sans-serif" : family.c_str());
  pango_font_description_set_size(font.get(), static_cast<gint>(size_pt * PANGO_SCALE));
  pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.get(), font.get());
  return layout;
}

void set_colour(cairo_t* cr, std::uint32_t rgb, double alpha) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

// The logical size of the layout's text, in points.
std::pair<double, double> text_size(PangoLayout* layout) {
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

// The counter's text for this page, centred in the bottom margin between the left and right ones.
void draw_counter(cairo_t* cr, PangoLayout* layout, const output::CounterBox& box, int page, int pages,
                  const PageSize& size, const output::PageMargins& margins) {
  const std::string text = box.text_for(page, pages);
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  const auto [width, height] = text_size(layout);
  const double left = margins.left_mm * kPointsPerMm;
  const double right = margins.right_mm * kPointsPerMm;
  const double bottom = margins.bottom_mm * kPointsPerMm;
  const double x = left + (size.width_pt - left - right - width) / 2;
  const double y = size.height_pt - bottom + (bottom - height) / 2;
  set_colour(cr, box.color_rgb, 1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
}

// The watermark where the web view puts a fixed element: its box placed in the page area (inside
// the margins) by its offsets, as wide as its rule says or as its text, one line high; the text
// centred in it when the rule centres it and it fits, else at its start edge; the whole turned
// about the box's centre.
void draw_watermark(cairo_t* cr, PangoLayout* layout, const output::Watermark& w, const PageSize& size,
                    const output::PageMargins& margins) {
  constexpr double k = output::kPrintedPointsPerCssPoint;
  const double left = margins.left_mm * kPointsPerMm;
  const double top = margins.top_mm * kPointsPerMm;
  const double area_width = size.width_pt - left - margins.right_mm * kPointsPerMm;
  const double area_height = size.height_pt - top - margins.bottom_mm * kPointsPerMm;
  const auto [text_width, text_height] = text_size(layout);
  const double box_width = w.width ? w.width->fraction * area_width + w.width->css_pt * k : text_width;
  const double start = w.inline_start.fraction * area_width + w.inline_start.css_pt * k;
  const double box_left = w.rtl ? left + area_width - start - box_width : left + start;
  const double box_top = top + w.block_start.fraction * area_height + w.block_start.css_pt * k;
  const double box_height = w.line_height * w.font_size_pt * k;
  double text_left = w.rtl ? box_left + box_width - text_width : box_left;
  if (w.centred && text_width <= box_width) text_left = box_left + (box_width - text_width) / 2;
  const double cx = box_left + box_width / 2;
  const double cy = box_top + box_height / 2;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, w.rotate_deg * std::numbers::pi / 180);
  // Drawn whole, then laid on at its alpha: where joined letters overlap, the page shows the
  // watermark's colour once, as an element with an opacity shows it.
  cairo_push_group(cr);
  set_colour(cr, w.color_rgb, 1);
  cairo_move_to(cr, text_left - cx, -text_height / 2);
  pango_cairo_show_layout(cr, layout);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, w.alpha);
  cairo_restore(cr);
}

// The counter pages, kept until the document is written: qpdf copies a foreign stream's data
// only when it writes, and reads a memory file in place.
struct CounterPages {
  std::string bytes;
  QPDF pdf;
};

void stamp_pages(QPDF& doc, CounterPages& footers_doc, const std::optional<output::CounterBox>& counter,
                 const std::optional<output::Watermark>& watermark, const output::PageMargins& margins) {
  QPDFPageDocumentHelper pages_helper(doc);
  // Resources a page inherits from the page tree become its own, so that adding one touches
  // only this page.
  pages_helper.pushInheritedAttributesToPage();
  std::vector<QPDFPageObjectHelper> pages = pages_helper.getAllPages();
  if (pages.empty()) return;
  std::vector<PageSize> sizes;
  for (auto& p : pages) sizes.push_back(page_size_of(p));
  auto footers_pdf = render_stamp_pages(sizes, counter ? &*counter : nullptr, watermark ? &*watermark : nullptr, margins);
  if (!footers_pdf) throw std::runtime_error("the stamped pages cannot be drawn");
  footers_doc.bytes = std::move(*footers_pdf);
  footers_doc.pdf.processMemoryFile("counters.pdf", footers_doc.bytes.data(), footers_doc.bytes.size());
  std::vector<QPDFPageObjectHelper> footer_pages = QPDFPageDocumentHelper(footers_doc.pdf).getAllPages();
  if (footer_pages.size() != pages.size()) throw std::runtime_error("stamped pages do not match");

  for (std::size_t i = 0; i < pages.size(); ++i) {
    QPDFPageObjectHelper& page = pages[i];
    QPDFObjectHandle form = doc.copyForeignObject(footer_pages[i].getFormXObjectForPage());
    QPDFObjectHandle resources = page.getObjectHandle().getKey("/Resources");
    if (!resources.isDictionary()) {
      resources = QPDFObjectHandle::newDictionary();
      page.getObjectHandle().replaceKey("/Resources", resources);
    }
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) {
      xobjects = QPDFObjectHandle::newDictionary();
      resources.replaceKey("/XObject", xobjects);
    }
    int suffix = 1;
    const std::string name = resources.getUniqueResourceName("/Counter", suffix);
    xobjects.replaceKey(name, form);
    const std::string placement = page.placeFormXObject(form, name, page.getMediaBox().getArrayAsRectangle());
    // The page's own content may end with its transformation changed (the web view's leaves the
    // page flipped): it runs inside q … Q, so the counter is placed in the page's own space.
    page.addPageContents(QPDFObjectHandle::newStream(&doc, "q\n"), true);
    page.addPageContents(QPDFObjectHandle::newStream(&doc, "\nQ\n" + placement + "\n"), false);
  }
}

}  // namespace

core::Result<std::string> render_stamp_pages(const std::vector<PageSize>& pages, const output::CounterBox* counter,
                                             const output::Watermark* watermark, const output::PageMargins& margins) {
  if (pages.empty()) return core::fail("PDF_ERROR");
  std::string out;
  Surface surface(cairo_pdf_surface_create_for_stream(append_to_string, &out, pages[0].width_pt, pages[0].height_pt));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return core::fail("PDF_ERROR");
  Cairo cr(cairo_create(surface.get()));
  Layout counter_layout, watermark_layout;
  if (counter != nullptr) {
    counter_layout = layout_for(cr.get(), counter->font_family, counter->font_size_pt, counter->bold, counter->italic,
                                counter->rtl);
  }
  if (watermark != nullptr) {
    watermark_layout = layout_for(cr.get(), watermark->font_family,
                                  watermark->font_size_pt * output::kPrintedPointsPerCssPoint, watermark->bold,
                                  watermark->italic, watermark->rtl);
    pango_layout_set_text(watermark_layout.get(), watermark->text.c_str(), static_cast<int>(watermark->text.size()));
  }
  const int count = static_cast<int>(pages.size());
  for (int i = 0; i < count; ++i) {
    const PageSize& size = pages[static_cast<std::size_t>(i)];
    cairo_pdf_surface_set_size(surface.get(), size.width_pt, size.height_pt);
    // The watermark first: the counter stands over it where they meet.
    if (watermark != nullptr) draw_watermark(cr.get(), watermark_layout.get(), *watermark, size, margins);
    if (counter != nullptr) draw_counter(cr.get(), counter_layout.get(), *counter, i + 1, count, size, margins);
    cairo_show_page(cr.get());
  }
  counter_layout.reset();
  watermark_layout.reset();
  cr.reset();
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return core::fail("PDF_ERROR");
  surface.reset();
  return out;
}

core::Result<std::string> render_counter_pages(const std::vector<PageSize>& pages, const output::CounterBox& box,
                                               const output::PageMargins& margins) {
  return render_stamp_pages(pages, &box, nullptr, margins);
}

core::Result<std::string> finish_printed_pdf(std::string_view pdf, const std::optional<output::CounterBox>& counter,
                                             const std::optional<output::Watermark>& watermark,
                                             const output::PageMargins& margins, FinishOptions options) {
  try {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("document.pdf", pdf.data(), pdf.size());
    if (options.subset_fonts) subset_embedded_fonts(doc);
    CounterPages footers;
    if (counter || watermark) stamp_pages(doc, footers, counter, watermark, margins);
    QPDFWriter writer(doc);
    writer.setOutputMemory();
    writer.setObjectStreamMode(qpdf_o_generate);
    writer.setCompressStreams(true);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (...) {
    return core::fail("PDF_ERROR");
  }
}

}  // namespace quillance::shell
