// The document command's side of printing: which operation a command runs, how the page is
// marked and recognised in the print window, and the script that cuts long tables at page ends.
// What the page's own style text says of its layout is read in page_layout.cpp.
#include "output/print_job.hpp"

#include <cstdio>
#include <string>

#include "core/base64.hpp"
#include "output/replace_all.hpp"

namespace quillance::output {

// ------------------------------------------------------------------------- document command

core::Result<DocumentOutputCall> parse_document_output_args(const json& args) {
  if (!args.is_object()) return core::fail("INVALID_INPUT");
  DocumentOutputCall call{{}, args};
  json& engine = call.engine_args;
  const auto type = args.find("document_type");
  if (type == args.end()) {
    const auto report = args.find("report");
    call.operation = report != args.end() && report->is_string() ? "reports.print" : "commercial.print";
    engine.erase("path");
    return call;
  }
  if (!type->is_string()) return core::fail("INVALID_DOCUMENT_TYPE");
  const std::string& t = type->get_ref<const std::string&>();
  const bool bcbl = t == "order" || t == "delivery";
  const bool commercial = t == "quotation" || t == "invoice" || t == "credit";
  if (!bcbl && !commercial) return core::fail("INVALID_DOCUMENT_TYPE");
  // A report member would make the operation print something else than the document named.
  if (args.contains("report")) return core::fail("INVALID_INPUT");
  if (bcbl) {
    // Order forms and delivery notes are laid out for portrait pages only.
    const auto o = args.find("orientation");
    if (o != args.end() && !(o->is_string() && o->get_ref<const std::string&>() == "portrait"))
      return core::fail("INVALID_INPUT");
    call.operation = t == "order" ? "orders.print" : "deliveries.print";
    engine.erase("orientation");
  } else {
    call.operation = "commercial.print";
  }
  engine.erase("path");
  engine.erase("document_type");
  return call;
}

bool landscape_requested(const json& args) {
  if (!args.is_object()) return false;
  const auto o = args.find("orientation");
  return o != args.end() && o->is_string() && o->get_ref<const std::string&>() == "landscape";
}

std::string document_marker(std::string_view label) {
  std::string m = "<meta name=\"tavmir-document\" content=\"";
  m += label;
  m += "\"></head>";
  return m;
}

std::string mark_page(std::string_view html, std::string_view label) {
  std::string marked(html);
  replace_all(marked, "</head>", document_marker(label));
  return marked;
}

std::string page_data_url(std::string_view marked_page) {
  std::string url = "data:text/html;charset=utf-8;base64,";
  core::append_base64(url, marked_page);
  return url;
}

bool allow_print_navigation(std::string_view address, std::string_view page_data_url) {
  return address == "about:blank" || address == page_data_url;
}

std::string print_readiness_script(std::string_view label) {
  // The web view drops page-margin boxes from its style sheet objects, so the box is looked for
  // in the style elements' own text, as read_page_layout reads it: the first page rule, its
  // bottom-center block, a content declaration naming both counters.
  static constexpr std::string_view script = R"js((function () {
  var label = __MARKER__;
  var mark = document.querySelector('meta[name=tavmir-document]');
  if (!mark || mark.getAttribute('content') !== label) return false;
  if (!document.querySelector('meta[name=tavmir-bcbl-pagination]')) return true;
  var css = Array.prototype.map.call(document.querySelectorAll('style'), function (s) { return s.textContent; })
    .join('\n').replace(/\/\*[\s\S]*?\*\//g, '');
  var at = /@page\b[^{]*\{/i.exec(css);
  if (at) {
    var start = at.index + at[0].length, depth = 1, i = start;
    for (; i < css.length && depth > 0; i++) {
      if (css[i] === '{') depth++;
      else if (css[i] === '}') depth--;
    }
    var box = /@bottom-center\s*\{([^{}]*)\}/i.exec(css.slice(start, i));
    var content = box && /(?:^|[;\s])content\s*:([^;]*)/i.exec(box[1]);
    if (content && /counter\(\s*page\s*\)/i.test(content[1]) && /counter\(\s*pages\s*\)/i.test(content[1])) return true;
  }
  return 'pagination-unsupported';
})())js";
  std::string text(script);
  replace_all(text, "__MARKER__", json(std::string(label)).dump());
  return text;
}

// ------------------------------------------------------------------------- tables over pages

PrintArea print_area(double paper_width_mm, double paper_height_mm, const PageMargins& margins) {
  constexpr double kPointsPerMm = 72.0 / 25.4;
  constexpr double kShrink = 1.25;
  return {(paper_width_mm - margins.left_mm - margins.right_mm) * kPointsPerMm * kShrink,
          (paper_height_mm - margins.top_mm - margins.bottom_mm) * kPointsPerMm * kShrink};
}

std::string print_pagination_script(const PrintArea& area) {
  // The page is measured in the view's screen layout, which matches the printed one once the
  // root has the printed width and the body loses what only the screen gives it (our sheets pad
  // and centre the body on screen). The body's styles are put back before printing; the root
  // keeps its width, which is the printed width anyway: without it the web view printed a piece
  // that begins a page one page further down, after an empty page.
  //
  // A table that begins lower on a page keeps the rows that fit there; every later piece begins
  // a page of its own, so the rows of a piece are measured from its top. Pages before the table
  // are taken as whole page heights from the top of the document.
  static constexpr std::string_view script = R"js((function () {
  var W = __WIDTH__, H = __HEIGHT__, SLACK = 2;
  var root = document.documentElement, body = document.body;
  if (!body || !(W > 0) || !(H > 0)) return 0;
  var saved = body.getAttribute('style');
  root.style.width = W + 'px';
  root.style.maxWidth = 'none';
  body.style.margin = '0';
  body.style.padding = '0';
  body.style.maxWidth = 'none';
  // An amount and its currency stay on one line: when one does not fit its cell, every figure of
  // its table is set a little smaller, by the same factor, down to 70 % (a table reads with one
  // size for its figures); an amount that would need less keeps its line break rather than
  // overlap its neighbour.
  var fits = new Map();
  Array.prototype.forEach.call(document.querySelectorAll('td.numeric bdi[dir=ltr]'), function (b) {
    var cell = b.parentElement, cs = getComputedStyle(cell);
    var room = cell.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    b.style.whiteSpace = 'nowrap';
    var width = b.getBoundingClientRect().width;
    var scale = room > 0 && width > room ? room / width : 1;
    var table = b.closest('table');
    var fit = fits.get(table) || { scale: 1, figures: [] };
    fit.figures.push({ b: b, scale: scale });
    if (scale >= 0.7 && scale < fit.scale) fit.scale = scale;
    fits.set(table, fit);
  });
  fits.forEach(function (fit) {
    fit.figures.forEach(function (f) {
      if (f.scale < 0.7) { f.b.style.whiteSpace = ''; return; }
      if (fit.scale < 1) f.b.style.fontSize = (parseFloat(getComputedStyle(f.b).fontSize) * fit.scale * 0.98).toFixed(2) + 'px';
    });
  });
  function top(el) { return el.getBoundingClientRect().top + window.scrollY; }
  function bottom(el) { return el.getBoundingClientRect().bottom + window.scrollY; }
  var copies = 0;
  var tables = Array.prototype.filter.call(document.querySelectorAll('table'), function (t) {
    if (!t.tHead || t.tBodies.length !== 1 || t.tBodies[0].rows.length < 2 || !t.parentElement) return false;
    // Only a table in the page's plain flow can begin a page: not one inside another table, a
    // grid or a flex box.
    for (var p = t.parentElement; p && p !== root; p = p.parentElement) {
      if (getComputedStyle(p).display !== 'block') return false;
    }
    return true;
  });
  tables.forEach(function (table) {
    var piece = table, rows = Array.prototype.slice.call(table.tBodies[0].rows);
    var pageTop = Math.floor(top(table) / H) * H;
    var fresh = false;  // the piece begins a page
    var startNext = false;  // the previous row was taller than a page: the next one begins a piece
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      var first = row === piece.tBodies[0].rows[0];
      if (!startNext && bottom(row) <= pageTop + H - SLACK) continue;
      if (first && !fresh && top(piece) > pageTop + SLACK) {
        // Not even the first row fits below what precedes the table: the table begins a page.
        piece.style.breakBefore = 'page';
        pageTop = top(piece);
        fresh = true;
      } else if (!first) {
        var next = piece.cloneNode(false);
        next.appendChild(piece.tHead.cloneNode(true));
        var tbody = piece.tBodies[0].cloneNode(false);
        next.appendChild(tbody);
        for (var k = i; k < rows.length; k++) tbody.appendChild(rows[k]);
        next.style.breakBefore = 'page';
        piece.parentNode.insertBefore(next, piece.nextSibling);
        piece = next;
        pageTop = top(piece);
        fresh = true;
        copies++;
      }
      // A row that does not fit on a page of its own is left to the web view to cut; the row
      // after it begins a new piece.
      startNext = bottom(row) > pageTop + H - SLACK;
    }
  });
  if (saved === null) body.removeAttribute('style'); else body.setAttribute('style', saved);
  return copies;
})())js";
  std::string text(script);
  char width[32];
  char height[32];
  std::snprintf(width, sizeof width, "%.3f", area.width_px);
  std::snprintf(height, sizeof height, "%.3f", area.height_px);
  replace_all(text, "__WIDTH__", width);
  replace_all(text, "__HEIGHT__", height);
  return text;
}

}  // namespace quillance::output
