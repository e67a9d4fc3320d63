// The printable delivery note: golden pages of each status, refusals of the page and of the
// operations.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "deliveries/delivery_page.hpp"
#include "output/page_layout.hpp"
#include "deliveries/test_note_pages.hpp"
#include "support/golden.hpp"

namespace quillance::deliveries::testing {
namespace {

const std::string& kLogo = kNoteLogo;
// The smallest data a JPEG check accepts: start of image, a marker byte, end of image.
const std::string kJpeg = "data:image/jpeg;base64,/9j//9k=";

// Counts matches that don't overlap: "aa" is found twice in "aaaa". `part` must not be empty,
// because the search moves on by its length and would otherwise never advance.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The full name of the called function is needed: unqualified, the call would find this function
// and recurse, and a bare `testing::` would mean the namespace around this code.
void expect_golden(const std::string& name, const std::string& page) {
  quillance::testing::expect_golden(std::string(QUILLANCE_SOURCE_DIR) + "/src/deliveries/testdata/" + name, page);
}

// `orders` is built from `f`, so `f` has to be declared first: members are constructed in the
// order of declaration. The base is written with a leading `::` because `testing` alone names the
// enclosing namespace.
struct NotePage : ::testing::Test {
  DeliveryFixture f;
  NoteOrders orders{f};

  // The company and client defaults suit most tests. The logo and escaping tests pass their own,
  // since these values reach the page through the snapshots.
  SeededOrder order(const json& company = note_company(), const std::string& client_name = "Société Nour") {
    return orders.order(note_lines(), company, client_name);
  }
  // Each pair is an index into the order's lines and a quantity in thousandths, so {1, 60000}
  // delivers 60 units of the second line.
  std::string confirmed(const SeededOrder& o, const std::vector<std::pair<std::size_t, std::int64_t>>& lines,
                        const std::string& date, const std::string& recipient = "Karim Alaoui") {
    return orders.confirmed(o, lines, date, recipient);
  }
  // Goes through the named operation as the administrator, so argument checks and rights are
  // exercised as well as the page itself.
  core::Result<json> render(const json& args, const std::string& op = "deliveries.render") {
    return f.call(op, args, f.admin);
  }
  // A refusal is recorded as a failure but does not stop the test. The empty string returned then
  // makes the checks that expect a text fail too, while a check for zero matches would still pass.
  std::string html(const std::string& id, const std::string& language = "fr") {
    auto r = render({{"id", id}, {"language", language}});
    EXPECT_TRUE(r) << code_of(r);
    return r ? (*r)["html"].get<std::string>() : std::string();
  }
};

// Compares whole pages with the stored ones first, then checks single fragments, so that a golden
// file regenerated with a wrong text is still noticed.
TEST_F(NotePage, GoldenPagesOfEachStatus) {
  const SeededOrder o = order();
  // Created first but never confirmed, so it takes no number and the next note still becomes
  // BL-2027-0001.
  const std::string draft = f.create_draft(o, {{0, 10000}, {1, 2500}}, "2027-01-20");
  // Confirmed before the note that is reversed below. Numbers follow the order of confirmation,
  // and the checks further down expect 0001 here and 0002 there.
  const std::string confirmed_id = confirmed(o, {{0, 10000}, {1, 60000}, {2, 7500}}, "2027-02-01");
  const std::string reversed_id = confirmed(o, {{0, 5000}}, "2027-02-02");
  // The 2 is the revision the caller expects: a draft starts at 1 and confirming it raises it to
  // 2. The cancelled draft below is therefore addressed with 1.
  ASSERT_TRUE(f.call("deliveries.reverse", DeliveryFixture::reason_args(reversed_id, 2, "Erreur de saisie"), f.admin));
  const std::string cancelled_id = f.create_draft(o, {{1, 1000}}, "2027-02-05");
  ASSERT_TRUE(f.call("deliveries.cancel", DeliveryFixture::reason_args(cancelled_id, 1, "Doublon"), f.admin));

  // The first text of each pair becomes part of the golden file's name, so renaming one means
  // renaming its files.
  const std::pair<std::string, std::string> notes[] = {
      {"draft", draft}, {"confirmed", confirmed_id}, {"reversed", reversed_id}, {"cancelled", cancelled_id}};
  for (const std::string language : {"fr", "ar"}) {
    for (const auto& [status, id] : notes) {
      // Both operations are held against the same file, so the preview and the print must be
      // identical. Four statuses in two languages make 8 files and 16 comparisons.
      for (const std::string op : {"deliveries.render", "deliveries.print"}) {
        auto r = render({{"id", id}, {"language", language}}, op);
        ASSERT_TRUE(r) << code_of(r) << " " << status << " " << op;
        // The html and the three fields checked below; an added field fails here until it is
        // expected.
        EXPECT_EQ(r->size(), 4U);
        EXPECT_EQ((*r)["document_type"], "delivery");
        EXPECT_EQ((*r)["language"], language);
        EXPECT_EQ((*r)["page_numbers_supported"], true);
        expect_golden("delivery_" + status + "_" + language + ".html", (*r)["html"].get<std::string>());
      }
    }
  }

  const std::string draft_fr = html(draft), draft_ar = html(draft, "ar");
  const std::string confirmed_fr = html(confirmed_id), confirmed_ar = html(confirmed_id, "ar");
  // A draft: no number yet, its status, and the watermark before the header.
  EXPECT_TRUE(draft_fr.find("<body><div class='draft-watermark' aria-hidden='true'>BROUILLON</div><header") !=
              std::string::npos);
  // The dash stands in the number's place, isolated left to right like a real number, and appears
  // there exactly once.
  EXPECT_EQ(count_of(draft_fr, "<div class='document-number'><bdi dir='ltr'>—</bdi></div>"), 1U);
  EXPECT_EQ(count_of(draft_fr, "<div class='document-status'>BROUILLON — sans numéro définitif</div>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<div class='draft-watermark' aria-hidden='true'>مسودة</div>"), 1U);
  // Nothing of the recipient on a draft: the note section stands empty.
  EXPECT_EQ(count_of(draft_fr, "<section class='note-section'></section>"), 1U);
  // The other statuses carry no watermark; the reversed note keeps its number, the cancelled draft has none.
  EXPECT_EQ(count_of(confirmed_fr, "draft-watermark'"), 0U);
  // What the shell reads back to draw the watermark on every printed page: the note's rule, the
  // body's colour under its opacity.
  for (const auto& [page, text, rtl] : {std::tuple{draft_fr, "BROUILLON", false}, {draft_ar, "مسودة", true}}) {
    // Reads the layout back from the finished html, so a change to the class name or the style
    // rule that the reader can't follow shows up here.
    const auto watermark = output::read_page_layout(page).watermark;
    // Stops before the pointer-like access below, which needs a value.
    ASSERT_TRUE(watermark);
    EXPECT_EQ(watermark->class_name, "draft-watermark");
    EXPECT_EQ(watermark->text, text);
    EXPECT_EQ(watermark->rtl, rtl);
    // The size, the opacity and the angle repeat the numbers of the .draft-watermark rule in the
    // note's stylesheet. A change there must be made here as well.
    EXPECT_DOUBLE_EQ(watermark->font_size_pt, 60);
    EXPECT_DOUBLE_EQ(watermark->alpha, 0.08);
    EXPECT_EQ(watermark->color_rgb, 0x203239U);
    EXPECT_DOUBLE_EQ(watermark->rotate_deg, -25);
    // The note's rule sets no width, so none may be reported.
    EXPECT_FALSE(watermark->width);
  }
  // The watermark's style rule is in the stylesheet of confirmed notes too. What must be missing
  // is the element, which is why the count above searches for the class name with its closing
  // quote.
  EXPECT_FALSE(output::read_page_layout(confirmed_fr).watermark);
  EXPECT_EQ(count_of(confirmed_fr, "<div class='document-number'><bdi dir='ltr'>BL-2027-0001</bdi></div>"), 1U);
  EXPECT_EQ(count_of(html(reversed_id), "<bdi dir='ltr'>BL-2027-0002</bdi></div><div class='document-status'>"
                                        "CONTREPASSÉ — historique conservé</div>"),
            1U);
  // Cancelled while still a draft, so the dash stays beside the new status.
  EXPECT_EQ(count_of(html(cancelled_id), "<bdi dir='ltr'>—</bdi></div><div class='document-status'>ANNULÉ</div>"), 1U);
  EXPECT_EQ(count_of(html(cancelled_id, "ar"), "<div class='document-status'>ملغى</div>"), 1U);
  // Dates and quantities in the page's language; the order's number as the source.
  EXPECT_EQ(count_of(confirmed_fr, "<p>Date: <bdi dir='ltr'>01/02/2027</bdi></p>"), 1U);
  // The same stored date as in the French check above, left in year-month-day order.
  EXPECT_EQ(count_of(confirmed_ar, "<p>التاريخ: <bdi dir='ltr'>2027-02-01</bdi></p>"), 1U);
  EXPECT_EQ(count_of(confirmed_fr, "<p><strong>Date de réception:</strong> <bdi>03/02/2027</bdi></p>"), 1U);
  EXPECT_EQ(count_of(confirmed_ar, "<p><strong>تاريخ الاستلام:</strong> <bdi>2027-02-03</bdi></p>"), 1U);
  // 2500 thousandths of the draft's second line: 2500 / 1000 = 2,5, with a comma in French and a
  // point in Arabic.
  EXPECT_EQ(count_of(draft_fr, "<td class='numeric'><bdi dir='ltr'>2,5</bdi></td>"), 1U);
  EXPECT_EQ(count_of(draft_ar, "<td class='numeric'><bdi dir='ltr'>2.5</bdi></td>"), 1U);
  // The delivery note names the order it came from by the order's own number, not by its id.
  EXPECT_EQ(count_of(confirmed_fr, "<section class='source'>BC: <bdi dir='ltr'>BC-2027-0001</bdi></section>"), 1U);
  // The empty reference prints nothing; the notes keep their line break, escaped.
  EXPECT_EQ(count_of(confirmed_fr, "Référence"), 0U);
  // The line break must survive as a real newline, since the stylesheet's pre-wrap turns it into a
  // visible break.
  EXPECT_EQ(count_of(confirmed_fr, "<p><strong>Notes:</strong> <bdi>Livré au dépôt &lt;B&gt;\nPalette n° 4</bdi></p>"),
            1U);
  // The client's empty ICE keeps its line, its null country has none.
  EXPECT_EQ(count_of(confirmed_fr, "<div><bdi>Fès</bdi></div><div><bdi></bdi></div><div><bdi>R-77</bdi></div>"), 1U);
  // Both languages end with the product's name and count pages in their own word.
  EXPECT_EQ(count_of(confirmed_ar, "<footer class='delivery-footer'>Tavmir Quillance Vexa</footer>"), 1U);
  // The placeholder for the page word must have been replaced in the finished page.
  EXPECT_EQ(count_of(confirmed_fr, "__BCBL_PAGE__"), 0U);
  EXPECT_GT(count_of(confirmed_ar, "صفحة"), 0U);
  EXPECT_TRUE(confirmed_ar.starts_with("<!doctype html><html lang='ar' dir='rtl'>"));
  // A page shows what was handed over, never a price.
  EXPECT_EQ(count_of(confirmed_fr, "MAD"), 0U);
}

// Compares the row counts of the audit log and of the stored requests before and after both
// operations.
TEST_F(NotePage, ReadingThePageWritesNothing) {
  const SeededOrder o = order();
  const std::string id = confirmed(o, {{0, 1000}}, "2027-02-01");
  // Taken after the note is confirmed, so that the rows written by the setup are not mistaken for
  // rows written by reading.
  const std::int64_t audits = f.audit_count();
  const std::int64_t requests = f.count("SELECT count(*) FROM sales_requests");
  ASSERT_TRUE(render({{"id", id}}, "deliveries.print"));
  ASSERT_TRUE(render({{"id", id}}));
  EXPECT_EQ(f.audit_count(), audits);
  EXPECT_EQ(f.count("SELECT count(*) FROM sales_requests"), requests);
}

// The client's name reaches the page through a snapshot and the recipient's through the note
// itself, two separate paths that must both escape.
TEST_F(NotePage, NamesFromTheClientAndTheRecipientAreEscaped) {
  const SeededOrder o = order(note_company(), "<script>alert('x')</script> & Cie");
  const std::string id = confirmed(o, {{0, 1000}}, "2027-02-01", "<script>alert(1)</script>");
  for (const std::string language : {"fr", "ar"}) {
    const std::string page = html(id, language);
    // The page has no script element of its own, so a single match means that a name came through
    // unescaped.
    EXPECT_EQ(count_of(page, "<script"), 0U) << language;
    EXPECT_EQ(count_of(page, "<div><bdi>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; Cie</bdi></div>"), 1U);
    EXPECT_EQ(count_of(page, "<bdi>&lt;script&gt;alert(1)&lt;/script&gt;</bdi></p>"), 1U) << language;
    EXPECT_EQ(count_of(page, "Atlas &amp; Fils"), 2U) << language;  // the brand and the company's block
  }
}

TEST_F(NotePage, ALogoThatIsNotACompleteImageRefusesBothOperations) {
  // Cutting 20 characters, a multiple of four, leaves base64 that still decodes. The refusal
  // therefore comes from the incomplete image and not from the encoding.
  SeededOrder broken = order(note_company(kLogo.substr(0, kLogo.size() - 20)));
  // Creating the draft succeeds with the broken logo; the refusal belongs to the page operations.
  const std::string id = f.create_draft(broken, {{0, 1000}});
  EXPECT_EQ(code_of(render({{"id", id}})), "INVALID_ASSET");
  EXPECT_EQ(code_of(render({{"id", id}, {"language", "ar"}}, "deliveries.print")), "INVALID_ASSET");
}

// Each "<" becomes "&lt;", four bytes, so the descriptions alone take 300 × 2,000 × 4 = 2,400,000
// bytes.
TEST_F(NotePage, APageAboveTheLimitIsRefused) {
  // The order starts empty and unconfirmed so that its lines can be written straight into the
  // table; it is confirmed once they are there.
  SeededOrder o = f.draft_order({});
  // 300 lines of 2,000 characters that each grow fourfold once escaped: far above the limit.
  f.seed("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<299) "
         "INSERT INTO sales_order_lines(id,order_id,position,item_type,reference_snapshot,description,unit,"
         "quantity_milli,price_cents,discount_bp,tax_bp,gross_cents,discount_cents,net_cents,tax_cents,total_cents) "
         "SELECT lower(hex(randomblob(16))),?1,i,'descriptive','',?2,'u',1000,0,0,0,0,0,0,0,0 FROM n",
         {o.id, std::string(2000, '<')});
  // The ids were made at random inside the statement and have to be read back. Sorting by position
  // makes o.lines[i] the line at position i, as the drafting helper below expects.
  for (const auto& row : f.rows("SELECT id FROM sales_order_lines WHERE order_id=?1 ORDER BY position", {o.id})) {
    o.lines.push_back(row["id"].get<std::string>());
  }
  orders.confirm(o);
  std::vector<std::pair<std::size_t, std::int64_t>> lines;
  // 1000 is the full quantity that was seeded for each line, so the note delivers the order
  // completely and exceeds nothing.
  for (std::size_t i = 0; i < o.lines.size(); ++i) lines.emplace_back(i, 1000);
  const std::string id = f.create_draft(o, lines);
  EXPECT_EQ(code_of(render({{"id", id}})), "PRINT_LIMIT");
  EXPECT_EQ(code_of(render({{"id", id}, {"language", "ar"}}, "deliveries.print")), "PRINT_LIMIT");
}

// Rights come first, then the accepted and refused forms of the arguments.
TEST_F(NotePage, PrintingNeedsTheExportRightAndArgumentsAreStrict) {
  const SeededOrder o = order();
  const std::string id = confirmed(o, {{0, 1000}}, "2027-02-01");
  const std::string viewer = f.sign_in_with({"deliveries.view"});
  // Viewing is enough for the preview, while printing needs the export right on top of it.
  EXPECT_TRUE(f.call("deliveries.render", {{"id", id}}, viewer));
  EXPECT_EQ(code_of(f.call("deliveries.print", {{"id", id}}, viewer)), "FORBIDDEN");
  // The export right alone opens neither operation, since both need the right to view.
  const std::string exporter = f.sign_in_with({"documents.export"});
  for (const std::string op : {"deliveries.render", "deliveries.print"}) {
    EXPECT_EQ(code_of(f.call(op, {{"id", id}}, exporter)), "FORBIDDEN") << op;
    // An empty session is answered UNAUTHORIZED, which callers can tell apart from a signed-in
    // user who lacks a right.
    EXPECT_EQ(code_of(f.call(op, {{"id", id}}, "")), "UNAUTHORIZED") << op;
  }
  EXPECT_TRUE(f.call("deliveries.print", {{"id", id}}, f.sign_in_with({"deliveries.view", "documents.export"})));

  std::string upper = id;
  // The cast to unsigned char is required because toupper is undefined for negative values, which
  // a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    json args;
    std::string_view code;  // empty: renders in `language`
    std::string_view language;
  };
  // Named and array arguments must mean the same. An array may hold one or two values; an empty
  // one and one of three are both refused.
  const Case cases[] = {
      {{{"id", id}}, "", "fr"},                             // French unless asked otherwise
      {json::array({id, "ar"}), "", "ar"},                  // array form with the language
      {json::array({id}), "", "fr"},                        // array form with the id alone
      {{{"id", id}, {"language", "en"}}, "INVALID_INPUT", ""},
      {{{"id", id}, {"language", nullptr}}, "INVALID_INPUT", ""},           // null is not a text
      {{{"id", id}, {"orientation", "portrait"}}, "INVALID_INPUT", ""},     // undeclared key
      {json::array(), "INVALID_INPUT", ""},
      {json::array({id, "fr", "x"}), "INVALID_INPUT", ""},
      {"just text", "INVALID_INPUT", ""},
      {{{"language", "fr"}}, "INVALID_INPUT", ""},          // no id
      {{{"id", "not-a-uuid"}}, "INVALID_INPUT", ""},
      {{{"id", core::new_id()}}, "NOT_FOUND", ""},
      {{{"id", upper}}, "NOT_FOUND", ""},                   // a UUID, but not the stored spelling
  };
  // Every case runs through both operations, so their argument rules can't drift apart unnoticed.
  for (const std::string op : {"deliveries.render", "deliveries.print"}) {
    for (const Case& c : cases) {
      auto r = render(c.args, op);
      if (c.code.empty()) {
        // Must stop here on a refusal, because the lines below read the result.
        ASSERT_TRUE(r) << code_of(r) << " " << c.args.dump();
        EXPECT_EQ((*r)["language"], c.language);
        // Checks the page itself as well as the reply's language field, so the two can't disagree.
        EXPECT_TRUE(
            (*r)["html"].get<std::string>().starts_with("<!doctype html><html lang='" + std::string(c.language)));
      } else {
        EXPECT_EQ(code_of(r), c.code) << op << " " << c.args.dump();
      }
    }
  }
}

// ---- the page built from a detail held in memory ----

json line(std::string description = "Article", json quantity = 1000) {
  // `quantity` is a json value and not an integer so that a test can also pass a text, a fraction
  // or null.
  return json{{"description", std::move(description)}, {"unit", "u"}, {"quantity_milli", std::move(quantity)}};
}

// The smallest detail that renders, so each test can damage one part and know what caused the
// refusal. The snapshots are texts that contain JSON, as the page reads them, not nested objects.
json detail(json lines = json::array({line()})) {
  return json{{"delivery",
               {{"status", "confirmed"},
                {"number", "BL-2027-0001"},
                {"date", "2027-01-15"},
                {"client_snapshot", R"({"name":"Client"})"},
                {"company_snapshot", R"({"name":"Atlas"})"},
                {"recipient_name", ""},
                {"received_date", nullptr}}},
              {"lines", std::move(lines)},
              {"source", {{"number", "BC-2027-0001"}}}};
}

// An empty string means that the page was rendered, which lets one table hold accepted and refused
// cases.
std::string code_of_page(const json& d, std::string_view language = "fr") {
  auto r = render_delivery_note(d, language);
  return r ? std::string() : r.error().code;
}

// For details that are expected to render; a refusal is recorded and gives an empty page, not a
// crash.
std::string page_of(const json& d, std::string_view language = "fr") {
  auto r = render_delivery_note(d, language);
  EXPECT_TRUE(r) << r.error().code;
  return r ? (*r)["html"].get<std::string>() : std::string();
}

// Calls the renderer directly, which makes it possible to test details that the stored rules would
// not let through.
TEST(DeliveryNoteDocument, DetailsThatBreakARuleAreRefused) {
  struct Case {
    const char* why;
    json::json_pointer at;
    json value;
    std::string_view code;
  };
  const Case cases[] = {
      {"unknown status", "/delivery/status"_json_pointer, "closed", "INVALID_INPUT"},
      {"status not a text", "/delivery/status"_json_pointer, 1, "INVALID_INPUT"},
      {"company snapshot not JSON", "/delivery/company_snapshot"_json_pointer, "{", "INVALID_INPUT"},
      {"client snapshot as an object, not a text", "/delivery/client_snapshot"_json_pointer, json::object(),
       "INVALID_INPUT"},
      {"client snapshot missing", "/delivery/client_snapshot"_json_pointer, nullptr, "INVALID_INPUT"},
      {"lines not an array", "/lines"_json_pointer, json::object(), "INVALID_INPUT"},
      {"quantity zero", "/lines/0/quantity_milli"_json_pointer, 0, "INVALID_INPUT"},
      {"quantity negative", "/lines/0/quantity_milli"_json_pointer, -1000, "INVALID_INPUT"},
      {"quantity as text", "/lines/0/quantity_milli"_json_pointer, "1000", "INVALID_INPUT"},
      {"quantity with a fraction", "/lines/0/quantity_milli"_json_pointer, 1.5, "INVALID_INPUT"},
      {"quantity missing", "/lines/0/quantity_milli"_json_pointer, nullptr, "INVALID_INPUT"},
      {"date not a text", "/delivery/date"_json_pointer, 20270115, "INVALID_INPUT"},
      {"no source order", "/source"_json_pointer, nullptr, "INVALID_INPUT"},
      {"source number not a text", "/source/number"_json_pointer, nullptr, "INVALID_INPUT"},
      // Accepted: a note without lines prints an empty table, a number that is no text prints "—".
      {"no lines", "/lines"_json_pointer, json::array(), ""},
      {"number null", "/delivery/number"_json_pointer, nullptr, ""},
      {"a description that is no text", "/lines/0/description"_json_pointer, nullptr, ""},
  };
  // A null in the table also covers a missing member, because the page reads both as null.
  for (const Case& c : cases) {
    // A fresh detail for each case, so the damage of one never carries over into the next.
    json d = detail();
    d[c.at] = c.value;
    EXPECT_EQ(code_of_page(d), c.code) << c.why;
  }
  // The language is checked before the detail is read, so a valid detail doesn't help an unknown
  // language.
  EXPECT_EQ(code_of_page(detail(), "en"), "INVALID_INPUT");
  EXPECT_EQ(code_of_page(detail(), "ar"), "");
}

// No logo is an accepted state, but a logo that can't be printed whole is an error and is not
// silently left out.
TEST(DeliveryNoteDocument, LogosArePrintedWholeOrRefuseThePage) {
  struct Case {
    const char* why;
    json logo;
    std::string_view code;
    // Looked at only when `code` is empty, since a refused page has no html to search.
    bool shown;
  };
  // Only the last four characters, the final base64 group, are exchanged. The text stays well
  // formed and the missing end of the image is the single thing wrong.
  const std::string cut_jpeg = kJpeg.substr(0, kJpeg.size() - 4) + "/w==";  // decodes without its FF D9 ending
  const Case cases[] = {
      {"a complete PNG", kLogo, "", true},
      {"a complete JPEG", kJpeg, "", true},
      {"a PNG cut short, no end chunk", kLogo.substr(0, kLogo.size() - 20), "INVALID_ASSET", false},
      {"a JPEG without its end", cut_jpeg, "INVALID_ASSET", false},
      {"another image type", "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "INVALID_ASSET", false},
      {"not a data URL", "https://example.com/logo.png", "INVALID_ASSET", false},
      {"no logo", "", "", false},
      {"a logo that is no text counts as none", 42, "", false},
  };
  for (const Case& c : cases) {
    json d = detail();
    // dump() turns the object back into text, because a snapshot given as an object would be
    // refused before its logo is looked at.
    d["delivery"]["company_snapshot"] = json{{"name", "Atlas"}, {"logo", c.logo}}.dump();
    EXPECT_EQ(code_of_page(d), c.code) << c.why;
    if (c.code.empty()) {
      // Searches for the image element and not for the class alone, which could also occur in the
      // stylesheet.
      EXPECT_EQ(count_of(page_of(d), "<img class='company-logo'"), c.shown ? 1U : 0U) << c.why;
    }
  }
}

TEST(DeliveryNoteDocument, OnlyRowsOfLongDescriptionsMayBreak) {
  // Both sides of the limit: 900 plain letters are 900 bytes and don't exceed it, 901 do.
  const std::string html = page_of(detail(json::array({line(std::string(900, 'a')), line(std::string(901, 'b'))})));
  // A short row still carries an empty class attribute, so the fragment has to include it.
  EXPECT_EQ(count_of(html, "<tr class=''><td class='description'><bdi>aaa"), 1U);
  EXPECT_EQ(count_of(html, "<tr class='delivery-long-row'><td class='description'><bdi>bbb"), 1U);
  // The class has an effect only if its rule is in the page, and the rule must be there once.
  EXPECT_EQ(count_of(html, ".delivery-long-row{break-inside:auto}"), 1U);
}

}  // namespace
}  // namespace quillance::deliveries::testing
