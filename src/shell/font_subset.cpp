/*
 * Cuts the embedded TrueType programs of an open PDF down to the glyphs it draws. A first pass
 * parses the content of pages, forms, tiling patterns and annotations, and gathers glyph ids per
 * font object in one shared GlyphUse. A second pass joins those sets per font program and rules
 * out programs that an unsupported font also uses. Only then does HarfBuzz build the smaller
 * programs, which replace the stream data in place. Text whose font cannot be identified stops the
 * work before anything in the document has changed.
 */
#include "shell/font_subset.hpp"

#include <hb-subset.h>
#include <hb.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillance::shell {

namespace {

// Glyph ids by font object, read from the content streams.
struct GlyphUse {
  // Keyed by object id and not by resource name, since two pages may call one font by different
  // names, or two fonts by the same name.
  std::map<QPDFObjGen, std::set<std::uint16_t>> by_font;
  std::map<QPDFObjGen, QPDFObjectHandle> fonts;
  std::set<std::pair<QPDFObjGen, QPDFObjGen>> forms_read;  // (form, font it started with)
  bool unsure = false;  // text shown with a font that could not be named: touch nothing
};

// A missing group or name gives a null object, so callers test the type of what they get back.
QPDFObjectHandle resource(QPDFObjectHandle resources, const char* kind, const std::string& name) {
  if (!resources.isDictionary()) return QPDFObjectHandle::newNull();
  QPDFObjectHandle group = resources.getKey(kind);
  if (!group.isDictionary()) return QPDFObjectHandle::newNull();
  return group.getKey(name);
}

// Declared ahead because the two call each other: the reader comes back here for every form it
// enters.
void read_content(QPDFObjectHandle content, QPDFObjectHandle resources, QPDFObjectHandle font, GlyphUse& use);

// Follows a content stream as far as needed to know the current font. Operands come before their
// operator in PDF, so they are collected until the operator arrives and dropped after it.
class ContentReader : public QPDFObjectHandle::ParserCallbacks {
 public:
  ContentReader(QPDFObjectHandle resources, QPDFObjectHandle font, GlyphUse& use)
      : resources_(resources), font_(font), use_(use) {}

  void handleObject(QPDFObjectHandle obj) override {
    if (!obj.isOperator()) {
      operands_.push_back(obj);
      return;
    }
    const std::string op = obj.getOperatorValue();
    if (op == "q") {
      saved_.push_back(font_);
    } else if (op == "Q") {
      // A Q without a matching q is ignored and the font stays as it is.
      if (!saved_.empty()) {
        font_ = saved_.back();
        saved_.pop_back();
      }
    } else if (op == "Tf") {
      // In "/F1 24 Tf" the name is the first operand and the size the second. A name that the
      // resources do not hold leaves a null font, and text shown with it sets `unsure`.
      font_ = operands_.size() >= 2 && operands_[0].isName() ? resource(resources_, "/Font", operands_[0].getName())
                                                              : QPDFObjectHandle::newNull();
    } else if ((op == "Tj" || op == "'" || op == "\"") && !operands_.empty()) {
      // The string is the last operand of all three operators; for the double quote, two spacing
      // numbers come before it.
      shown(operands_.back());
    } else if (op == "TJ" && !operands_.empty() && operands_.back().isArray()) {
      // The array mixes strings with position adjustments, and shown() passes over the numbers.
      for (auto& item : operands_.back().getArrayAsVector()) shown(item);
    } else if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
      QPDFObjectHandle x = resource(resources_, "/XObject", operands_.back().getName());
      if (x.isStream() && x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
        QPDFObjectHandle own = x.getDict().getKey("/Resources");
        // A form starts with the font current at its Do, so the same form met under another font
        // has to be read again.
        const auto key = std::make_pair(x.getObjGen(), font_.isDictionary() ? font_.getObjGen() : QPDFObjGen());
        // The key is inserted before reading, which also ends the recursion for a form that draws
        // itself. A form without resources of its own uses those of its caller, and a font chosen
        // inside it does not leak out, because it gets its own reader.
        if (use_.forms_read.insert(key).second) read_content(x, own.isDictionary() ? own : resources_, font_, use_);
      }
    }
    operands_.clear();
  }
  void handleEOF() override {}

 private:
  void shown(QPDFObjectHandle text) {
    if (!text.isString()) return;
    // A font that is not its own object cannot be told apart from another one.
    if (!font_.isDictionary() || !font_.isIndirect()) {
      use_.unsure = true;
      return;
    }
    const QPDFObjGen og = font_.getObjGen();
    use_.fonts.emplace(og, font_);
    auto& glyphs = use_.by_font[og];
    const std::string bytes = text.getStringValue();
    // Codes are two bytes, high byte first: 00 2B gives glyph 43. The casts keep bytes from 0x80
    // up from turning negative, and an odd last byte is ignored. Fonts with another encoding are
    // collected the same way, but their sets are discarded later.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      glyphs.insert(static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1])));
    }
  }

  QPDFObjectHandle resources_;
  QPDFObjectHandle font_;
  std::vector<QPDFObjectHandle> saved_;
  std::vector<QPDFObjectHandle> operands_;
  GlyphUse& use_;
};

void read_content(QPDFObjectHandle content, QPDFObjectHandle resources, QPDFObjectHandle font, GlyphUse& use) {
  ContentReader reader(resources, font, use);
  content.parseAsContents(&reader);
}

// Appearance streams of annotations and tiling patterns draw too; their text counts.
void read_other_streams(QPDFObjectHandle resources, GlyphUse& use) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle patterns = resources.getKey("/Pattern");
  if (!patterns.isDictionary()) return;
  for (auto& [name, p] : patterns.getDictAsMap()) {
    // Shading patterns are plain dictionaries without content, so they are passed over.
    if (!p.isStream()) continue;
    QPDFObjectHandle own = p.getDict().getKey("/Resources");
    read_content(p, own.isDictionary() ? own : resources, QPDFObjectHandle::newNull(), use);
  }
}

void read_annotations(QPDFObjectHandle page, GlyphUse& use) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (!annots.isArray()) return;
  for (auto& a : annots.getArrayAsVector()) {
    if (!a.isDictionary()) continue;
    QPDFObjectHandle ap = a.getKey("/AP");
    if (!ap.isDictionary()) continue;
    // Every appearance is read, with all its states and not just the current one, because a viewer
    // may switch to another and would need its glyphs.
    for (auto& [kind, appearance] : ap.getDictAsMap()) {
      std::vector<QPDFObjectHandle> streams;
      if (appearance.isStream()) streams.push_back(appearance);
      if (appearance.isDictionary()) {
        for (auto& [state, s] : appearance.getDictAsMap()) {
          if (s.isStream()) streams.push_back(s);
        }
      }
      // Starts without a font, so an appearance that shows text must choose one that its own
      // resources hold; otherwise nothing is subset.
      for (auto& s : streams) read_content(s, s.getDict().getKey("/Resources"), QPDFObjectHandle::newNull(), use);
    }
  }
}

// The FontFile2 stream of a Type0 font that shows glyph ids directly; null otherwise.
QPDFObjectHandle subsettable_font_program(QPDFObjectHandle font) {
  QPDFObjectHandle none = QPDFObjectHandle::newNull();
  if (!font.getKey("/Subtype").isNameAndEquals("/Type0")) return none;
  // Identity-H makes the code the CID, and the identity map checked below makes the CID the glyph
  // id. Both must hold before a code can be taken as a glyph id.
  if (!font.getKey("/Encoding").isNameAndEquals("/Identity-H")) return none;
  QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
  if (!descendants.isArray() || descendants.getArrayNItems() != 1) return none;
  QPDFObjectHandle cid = descendants.getArrayItem(0);
  if (!cid.isDictionary() || !cid.getKey("/Subtype").isNameAndEquals("/CIDFontType2")) return none;
  QPDFObjectHandle map = cid.getKey("/CIDToGIDMap");
  // An absent map means Identity by default, so null is accepted.
  if (!map.isNull() && !map.isNameAndEquals("/Identity")) return none;
  QPDFObjectHandle descriptor = cid.getKey("/FontDescriptor");
  if (!descriptor.isDictionary()) return none;
  QPDFObjectHandle program = descriptor.getKey("/FontFile2");
  return program.isStream() ? program : none;
}

// One deleter for all three HarfBuzz handle types; the pointer type picks the overload.
struct HbFree {
  void operator()(hb_blob_t* p) const noexcept { hb_blob_destroy(p); }
  void operator()(hb_face_t* p) const noexcept { hb_face_destroy(p); }
  void operator()(hb_subset_input_t* p) const noexcept { hb_subset_input_destroy(p); }
};

// The font program keeping only `glyphs` (and the .notdef glyph), every glyph at its old id.
// Layout tables go: the pages hold positioned glyphs, never text to shape again.
std::optional<std::string> subset_program(const std::string& program, const std::set<std::uint16_t>& glyphs) {
  // Read-only mode does not copy: the blob points into `program`, which must stay unchanged until
  // the blob and the face are gone.
  std::unique_ptr<hb_blob_t, HbFree> blob(
      hb_blob_create(program.data(), static_cast<unsigned>(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  std::unique_ptr<hb_face_t, HbFree> face(hb_face_create(blob.get(), 0));
  // HarfBuzz answers unreadable bytes with an empty face, not a null pointer, so the glyph count
  // is what reveals them.
  if (hb_face_get_glyph_count(face.get()) == 0) return std::nullopt;
  std::unique_ptr<hb_subset_input_t, HbFree> input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;
  // The set belongs to `input` and is not freed here; the same goes for `drop`.
  hb_set_t* keep = hb_subset_input_glyph_set(input.get());
  for (auto g : glyphs) hb_set_add(keep, g);
  // Without this flag the kept glyphs would be numbered anew, and the codes in the pages would
  // draw the wrong ones.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "JSTF", "BASE", "MATH", "kern", "morx", "kerx", "DSIG"})
    hb_set_add(drop, hb_tag_from_string(tag, 4));
  std::unique_ptr<hb_face_t, HbFree> subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return std::nullopt;
  std::unique_ptr<hb_blob_t, HbFree> out(hb_face_reference_blob(subset.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(out.get(), &length);
  if (data == nullptr || length == 0) return std::nullopt;
  // Copied out before `out` releases the memory that `data` points to.
  return std::string(data, length);
}

}  // namespace

SubsetStats subset_embedded_fonts(QPDF& doc) {
  GlyphUse use;
  for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
    // Also finds resources inherited from the page tree; false asks for no private copy, as they
    // are only read here.
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    ContentReader reader(resources, QPDFObjectHandle::newNull(), use);
    page.parseContents(&reader);
    read_other_streams(resources, use);
    read_annotations(page.getObjectHandle(), use);
  }
  SubsetStats stats;
  // Nothing has been replaced yet, so the figures are all zero.
  if (use.unsure) return stats;

  // One font program may serve several font objects: it keeps the glyphs of all of them, and
  // stays whole when one of them is not of the kind handled here.
  std::map<QPDFObjGen, std::set<std::uint16_t>> by_program;
  std::map<QPDFObjGen, QPDFObjectHandle> programs;
  std::set<QPDFObjGen> whole;
  for (auto& [og, font] : use.fonts) {
    QPDFObjectHandle program = subsettable_font_program(font);
    if (program.isNull()) continue;
    const QPDFObjGen pog = program.getObjGen();
    programs.emplace(pog, program);
    // Joins the sets of fonts sharing a program: {36, 43} and {43, 72} become {36, 43, 72}.
    by_program[pog].insert(use.by_font[og].begin(), use.by_font[og].end());
  }
  // Goes through the whole document, since a font that showed no text on the pages is missing from
  // use.fonts but may still share a program.
  for (QPDFObjectHandle obj : doc.getAllObjects()) {
    if (!obj.isDictionary() || !obj.getKey("/Type").isNameAndEquals("/Font")) continue;
    if (!obj.getKey("/Subtype").isNameAndEquals("/Type0")) continue;
    QPDFObjectHandle descendants = obj.getKey("/DescendantFonts");
    if (!descendants.isArray()) continue;
    for (auto& cid : descendants.getArrayAsVector()) {
      QPDFObjectHandle d = cid.isDictionary() ? cid.getKey("/FontDescriptor") : QPDFObjectHandle::newNull();
      QPDFObjectHandle p = d.isDictionary() ? d.getKey("/FontFile2") : QPDFObjectHandle::newNull();
      if (!p.isStream() || !programs.count(p.getObjGen())) continue;
      // A font object using this program that the pages never showed text with is fine (it
      // draws nothing); one of another kind means codes that are not glyph ids.
      if (subsettable_font_program(obj).isNull()) whole.insert(p.getObjGen());
    }
  }

  for (auto& [pog, program] : programs) {
    if (whole.count(pog)) continue;
    std::shared_ptr<Buffer> data = program.getStreamData(qpdf_dl_generalized);
    const std::string original(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    auto smaller = subset_program(original, by_program[pog]);
    // A failed or useless subset leaves the stream as it was and out of the figures.
    if (!smaller || smaller->size() >= original.size()) continue;
    stats.fonts += 1;
    stats.bytes_before += original.size();
    stats.bytes_after += smaller->size();
    // Taken now because the next line moves the string away.
    const auto length = static_cast<long long>(smaller->size());
    // The new bytes are not compressed, so the old filter and its parameters are replaced with
    // null; kept, they would make readers decode plain data.
    program.replaceStreamData(std::move(*smaller), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    // /Length1 states the uncompressed size of the font program and must match the new data.
    program.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(length));
  }
  return stats;
}

}  // namespace quillance::shell
