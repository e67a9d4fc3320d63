#pragma once
// The web view marks its embedded fonts as subsets but embeds them whole: half a megabyte for
// each face a page uses. Each TrueType font shown through Identity-H (two-byte codes that are
// glyph ids) is cut down to the glyphs the pages really draw, found in the content streams that
// show text with it. Glyph ids are kept as they are, so every code in the pages stays valid and
// nothing else of the file needs to change.
#include <cstddef>

#include <qpdf/QPDF.hh>

namespace quillance::shell {

struct SubsetStats {
  std::size_t fonts = 0;         // font programs replaced
  std::size_t bytes_before = 0;  // their uncompressed sizes
  std::size_t bytes_after = 0;
};

// Replaces the font programs in `doc`. Fonts it cannot account for completely (text shown with a
// font it cannot name, another encoding, a CID-to-glyph map) are left whole. Throws what qpdf
// throws on a broken file.
SubsetStats subset_embedded_fonts(QPDF& doc);

}  // namespace quillance::shell
