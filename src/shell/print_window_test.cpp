// The real print window on WebKitGTK, under the X server in $DISPLAY: what the readiness probe
// lets through, the PDF it writes (A4, orientation, counters, fonts), the navigation filter, the
// print dialog, and the document command end to end with its clean-up. Prints a table of times
// and sizes; nothing here asserts a time.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <poppler.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/query.hpp"
#include "deliveries/test_note_pages.hpp"
#include "reports/reports_fixture.hpp"
#include "output/output.hpp"
#include "shell/print_window.hpp"
#include "support/domain_fixture.hpp"
#include "support/pdftotext.hpp"
#include "support/print_pages.hpp"

namespace quillance::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// How long a test waits for a job or a command before calling it hung. Only a bound against a
// hang: far past what a loaded machine takes for the longest page here (40 pages), never a
// measure of speed.
constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(15);

// Turns the main loop until `ready` or the time is up.
template <class Ready>
bool spin_until(Ready ready, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!ready() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return ready();
}

// The other scheme a page may try to reach; it answers a page with the job's own marker, so a
// navigation that got through would be printed instead of the document.
struct Elsewhere {
  int requests = 0;
  std::string label;
};
Elsewhere* elsewhere = nullptr;

void on_elsewhere(WebKitURISchemeRequest* request, gpointer) {
  elsewhere->requests++;
  const std::string page = output::mark_page("<html><head></head><body>ELSEWHERE</body></html>", elsewhere->label);
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(page.c_str()), static_cast<gssize>(page.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

// Keeps a PDF with the test output, to be looked at.
void save_output(const std::string& name, const std::string& pdf) {
  const char* dir = std::getenv("TEST_OUTPUT_DIR");
  if (dir == nullptr) return;
  fs::create_directories(std::string(dir) + "/document_output");
  std::ofstream(std::string(dir) + "/document_output/" + name + ".pdf", std::ios::binary) << pdf;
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
  std::pair<double, double> size(int i) const {
    PopplerPage* p = poppler_document_get_page(doc, i);
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h);
    g_object_unref(p);
    return {w, h};
  }
  PopplerDocument* doc = nullptr;
};

class PrintWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    context = webkit_web_context_new_ephemeral();
    elsewhere = new Elsewhere;
    webkit_web_context_register_uri_scheme(context, "elsewhere", on_elsewhere, nullptr, nullptr);
    engine = make_webkit_print_engine(context).release();
  }

  void SetUp() override { fs::create_directories(folder_root); }
  void TearDown() override { fs::remove_all(folder_root); }

  struct Run {
    std::optional<PrintOutcome> outcome;
    std::string folder;
    std::string pdf_path;
    PrintWindowId window = 0;
    double seconds = 0;
  };

  // One job through the engine, from the main thread, waiting at most `limit` for its outcome.
  Run run_job(const std::string& page, bool printing, bool landscape = false, bool subset = true,
              std::chrono::milliseconds limit = kHangGuard) {
    Run run;
    const auto start = Clock::now();
    const std::string label = "document-" + core::new_id();
    run.folder = folder_root + "/" + label;
    fs::create_directory(run.folder);
    PrintJob job;
    job.label = label;
    job.folder = run.folder;
    job.pdf_path = run.pdf_path = run.folder + "/document.pdf";
    job.marked_page = output::mark_page(page, label);
    job.page_data_url = output::page_data_url(job.marked_page);
    job.landscape = landscape;
    job.printing = printing;
    job.layout = output::read_page_layout(page);
    job.subset_fonts = subset;
    elsewhere->label = label;
    std::promise<PrintOutcome> sender;
    auto future = sender.get_future();
    job.slot = std::make_shared<PrintOutcomeSlot>(std::move(sender));
    auto window = engine->open_print_window(label, job.page_data_url);
    EXPECT_TRUE(window);
    if (!window) return run;
    run.window = *window;
    EXPECT_TRUE(engine->run_print_job(*window, std::move(job)));
    if (spin_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit)) {
      try {
        run.outcome = future.get();
      } catch (const std::future_error&) {
        run.outcome = core::fail("ABANDONED");
      }
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
  }

  static std::vector<GtkWindow*> visible_toplevels() {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      if (gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_WINDOW(l->data));
    }
    g_list_free(all);
    return out;
  }
  static int print_windows() {
    int n = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      const char* name = gtk_widget_get_name(GTK_WIDGET(l->data));
      if (name != nullptr && std::string(name).starts_with("document-")) ++n;
    }
    g_list_free(all);
    return n;
  }

  static WebKitWebContext* context;
  static PrintEngine* engine;
  std::string folder_root = (fs::temp_directory_path() / ("quillance-print-" + core::new_id())).string();
};
WebKitWebContext* PrintWindowTest::context = nullptr;
PrintEngine* PrintWindowTest::engine = nullptr;

TEST_F(PrintWindowTest, APdfJobWritesA4PagesWithTheirCountersInItsFolder) {
  const std::string page = testing::invoice_like_page({.lines = 50});
  Run run = run_job(page, false);
  ASSERT_TRUE(run.outcome);
  ASSERT_TRUE(*run.outcome) << run.outcome->error().code;
  const std::string pdf = read(run.pdf_path);
  save_output("engine-fr-3-pages", pdf);
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  Poppler doc(pdf);
  ASSERT_EQ(doc.pages(), 3);
  for (int i = 0; i < 3; ++i) {
    const auto [w, h] = doc.size(i);
    EXPECT_NEAR(w, 595.3, 1);
    EXPECT_NEAR(h, 841.9, 1);
    EXPECT_NE(doc.text(i).find("Tavmir Quillance Vexa"), std::string::npos);
    EXPECT_NE(doc.text(i).find(std::to_string(i + 1) + " / 3"), std::string::npos) << doc.text(i);
  }
  EXPECT_NE(doc.text(0).find("FAC-2027-0042"), std::string::npos);
  engine->close_print_window(run.window);
  EXPECT_EQ(print_windows(), 0);
}

TEST_F(PrintWindowTest, LandscapePagesAndAnArabicOrderForm) {
  Run wide = run_job(testing::invoice_like_page({}), false, true);
  ASSERT_TRUE(wide.outcome && *wide.outcome);
  save_output("engine-fr-landscape", read(wide.pdf_path));
  Poppler landscape(read(wide.pdf_path));
  ASSERT_GE(landscape.pages(), 1);
  EXPECT_NEAR(landscape.size(0).first, 841.9, 1);
  EXPECT_NEAR(landscape.size(0).second, 595.3, 1);
  EXPECT_NE(landscape.text(0).find("1 / " + std::to_string(landscape.pages())), std::string::npos);
  engine->close_print_window(wide.window);

  Run order = run_job(testing::invoice_like_page({.arabic = true, .order_form = true}), false);
  ASSERT_TRUE(order.outcome);
  ASSERT_TRUE(*order.outcome) << order.outcome->error().code;
  save_output("engine-ar-order", read(order.pdf_path));
  Poppler ar(read(order.pdf_path));
  ASSERT_EQ(ar.pages(), 1);
  const std::string text = testing::pdftotext(read(order.pdf_path));
  EXPECT_NE(text.find("\xD8\xB5\xD9\x81\xD8\xAD\xD8\xA9"), std::string::npos) << text;  // صفحة
  EXPECT_NE(text.find("1 / 1"), std::string::npos) << text;
  engine->close_print_window(order.window);
}

TEST_F(PrintWindowTest, TheProbeRefusesAnOrderFormWithoutBothCountersAndIgnoresForeignPages) {
  const std::string with_box = testing::invoice_like_page({.order_form = true});
  std::string without_pages = with_box;
  without_pages.replace(without_pages.find("counter(pages)"), 14, "\"?\"");
  std::string without_box = with_box;
  without_box.replace(without_box.find("@bottom-center"), 14, "@top-left");
  struct Case {
    std::string page;
    std::optional<std::string> outcome;  // nullopt: no outcome at all
  };
  const Case cases[] = {
      {without_pages, "PRINT_UNAVAILABLE"},
      {without_box, "PRINT_UNAVAILABLE"},
      // An order form whose style has no page rule at all.
      {output::render_bcbl_page(false, "x", "p{}", "<p>x</p>"), "PRINT_UNAVAILABLE"},
      // No head end, so no marker: never ready; the command's limit ends it.
      {"<html><body><p>no head</p></body></html>", std::nullopt},
  };
  for (const auto& c : cases) {
    Run run = run_job(c.page, false, false, true, c.outcome ? kHangGuard : std::chrono::milliseconds(3'000));
    if (c.outcome) {
      ASSERT_TRUE(run.outcome);
      EXPECT_EQ(run.outcome->error().code, *c.outcome);
    } else {
      EXPECT_FALSE(run.outcome);
    }
    engine->close_print_window(run.window);
    EXPECT_FALSE(fs::exists(run.pdf_path));
  }
  // A page that asks for no counters prints without them.
  Run plain = run_job("<html><head><title>t</title></head><body><p>Sans compteur</p></body></html>", false);
  ASSERT_TRUE(plain.outcome && *plain.outcome);
  Poppler doc(read(plain.pdf_path));
  EXPECT_NE(doc.text(0).find("Sans compteur"), std::string::npos);
  EXPECT_EQ(doc.text(0).find("1 / 1"), std::string::npos);
  engine->close_print_window(plain.window);
}

TEST_F(PrintWindowTest, ALinkInsideTheWindowGoesNowhere) {
  // Every way a page can leave: a followed link, a script assignment, a refresh, a new window.
  const std::string page =
      "<!doctype html><html><head><meta http-equiv='refresh' content='0;url=elsewhere://x/refresh'><title>Reste ici</title>"
      "</head><body><h1>Reste ici</h1><a id='l' href='elsewhere://x/link'>lien</a><a id='t' target='_blank' "
      "href='elsewhere://x/new'>nouvelle</a><a id='f' href='#bas'>bas</a><script>document.getElementById('l').click();"
      "document.getElementById('t').click();document.getElementById('f').click();location.href='elsewhere://x/script';"
      "</script></body></html>";
  Run run = run_job(page, false);
  ASSERT_TRUE(run.outcome);
  ASSERT_TRUE(*run.outcome) << run.outcome->error().code;
  // Give a refused navigation time to have happened anyway.
  spin_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(elsewhere->requests, 0);
  Poppler doc(read(run.pdf_path));
  EXPECT_NE(doc.text(0).find("Reste ici"), std::string::npos);
  EXPECT_EQ(doc.text(0).find("ELSEWHERE"), std::string::npos);
  engine->close_print_window(run.window);
}

TEST_F(PrintWindowTest, APrintJobOpensTheSystemDialogOverTheShownWindow) {
  Run run = run_job(testing::invoice_like_page({.lines = 40}), true);
  ASSERT_TRUE(run.outcome);
  ASSERT_TRUE(*run.outcome) << run.outcome->error().code;
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  GtkWindow* dialog = nullptr;
  bool window_shown = false;
  for (GtkWindow* w : visible_toplevels()) {
    if (GTK_IS_PRINT_UNIX_DIALOG(w)) dialog = w;
    const char* name = gtk_widget_get_name(GTK_WIDGET(w));
    if (name != nullptr && std::string(name).starts_with("document-")) window_shown = true;
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(window_shown);
  EXPECT_EQ(gtk_window_get_transient_for(dialog) != nullptr, true);
  // A PDF job never writes its file for a print job.
  EXPECT_FALSE(fs::exists(run.pdf_path));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  spin_until([] { return false; }, std::chrono::milliseconds(200));
  engine->close_print_window(run.window);
  EXPECT_EQ(print_windows(), 0);
}

// The command itself with this engine: a page that never gets ready is cancelled after the
// limit, and neither its window nor its folder outlives the call.
TEST_F(PrintWindowTest, TheCommandCancelsAJobThatTimesOutAndLeavesNothing) {
  testing::DomainFixture fx;
  const std::string token = fx.sign_in_with({"documents.export"});
  StateSlot slot;
  slot.store(std::move(fx.state));
  const std::string tmp = folder_root + "/tmp";
  fs::create_directories(tmp);
  std::string html = "<html><body>no head</body></html>";
  DocumentOutput out{&slot, engine,
                     [&](gateway::AppState&, const std::optional<std::string>&, const std::string&, const json&) -> core::Result<json> {
                       return json{{"html", html}};
                     },
                     std::chrono::milliseconds(1500), tmp};
  auto call = [&](const json& args, const std::string& action) {
    auto f = std::async(std::launch::async, [&] { return run_document_command(out, DocumentArgs{token, args, action}); });
    spin_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kHangGuard);
    return f.get();
  };
  EXPECT_EQ(call({{"path", folder_root + "/never.pdf"}}, "pdf").error, "PDF_ERROR");
  EXPECT_EQ(print_windows(), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_FALSE(fs::exists(folder_root + "/never.pdf"));

  // And a page that prints: the file is where the user asked, the folder gone.
  out.limit = kHangGuard;
  html = testing::invoice_like_page({});
  const Reply saved = call({{"path", folder_root + "/FAC.pdf"}, {"id", "inv"}}, "pdf");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_TRUE(read(folder_root + "/FAC.pdf").starts_with("%PDF-"));
  EXPECT_EQ(print_windows(), 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Delivery notes through the program's whole document path: "deliveries.print" gives the page,
// the window prints it with its counters, the file is checked again and written with its record.
// A confirmed note and a draft in both languages, and one long enough for several pages; the files
// stay with the test output to be looked at.
TEST_F(PrintWindowTest, DeliveryNotesAreSavedAsPdfThroughTheDocumentCommand) {
  deliveries::testing::DeliveryFixture fx;
  deliveries::testing::NoteOrders orders{fx};
  const auto order = orders.order(deliveries::testing::note_lines());
  const std::string confirmed = orders.confirmed(order, {{0, 10000}, {1, 60000}, {2, 7500}}, "2027-02-01");
  const std::string draft = fx.create_draft(order, {{0, 2500}, {2, 1000}}, "2027-02-04");
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 1; i <= 70; ++i) {
    many.emplace_back("Article de chantier n° " + std::to_string(i) + (i % 5 == 0 ? "\nlivré sur palette filmée" : ""),
                      i % 3 == 0 ? "m²" : "pièce");
  }
  const auto long_order = orders.order(many);
  std::vector<std::pair<std::size_t, std::int64_t>> all;
  for (std::size_t i = 0; i < many.size(); ++i) all.emplace_back(i, static_cast<std::int64_t>(250 * (i + 1)));
  const std::string long_note = orders.confirmed(long_order, all, "2027-02-02");
  const std::string token = fx.admin;
  StateSlot slot;
  slot.store(std::move(fx.state));
  const std::string tmp = folder_root + "/tmp";
  fs::create_directories(tmp);
  DocumentOutput out{&slot, engine,
                     [](gateway::AppState& state, const std::optional<std::string>& t, const std::string& operation,
                        const json& a) { return gateway::handle_request(state, t, operation, a); },
                     kHangGuard, tmp};

  struct Case {
    const char* name;
    std::string id;
    bool arabic;
    const char* first_page_text;  // the number, or the draft's status
  };
  const Case cases[] = {
      {"delivery-fr", confirmed, false, "BL-2027-0001"},
      {"delivery-ar", confirmed, true, "BL-2027-0001"},
      {"delivery-draft-fr", draft, false, "BROUILLON"},
      {"delivery-draft-ar", draft, true, "2027-02-04"},
      {"delivery-long-fr", long_note, false, "BL-2027-0002"},
  };
  for (const Case& c : cases) {
    const std::string target = folder_root + "/" + c.name + ".pdf";
    const json args = {{"document_type", "delivery"}, {"id", c.id}, {"language", c.arabic ? "ar" : "fr"}, {"path", target}};
    auto f = std::async(std::launch::async, [&] { return run_document_command(out, DocumentArgs{token, args, "pdf"}); });
    spin_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kHangGuard);
    const Reply r = f.get();
    ASSERT_TRUE(r.ok) << c.name << " " << r.error;
    const std::string pdf = read(target);
    save_output(c.name, pdf);
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << c.name;
    Poppler doc(pdf);
    ASSERT_GE(doc.pages(), 1) << c.name;
    const std::string pages = std::to_string(doc.pages());
    for (int i = 0; i < doc.pages(); ++i) {
      const auto [w, h] = doc.size(i);
      EXPECT_NEAR(w, 595.3, 1) << c.name;
      EXPECT_NEAR(h, 841.9, 1) << c.name;
      const std::string counter = std::to_string(i + 1) + " / " + pages;
      EXPECT_NE(testing::pdftotext(pdf, "-f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1)).find(counter),
                std::string::npos)
          << c.name << " page " << i + 1;
    }
    const std::string text = testing::pdftotext(pdf);
    EXPECT_NE(doc.text(0).find(c.first_page_text), std::string::npos) << c.name << "\n" << doc.text(0);
    // WebKit's PDF gives Arabic text back in its presentation forms; the French title is searched.
    if (!c.arabic) {
      EXPECT_NE(text.find("BON DE LIVRAISON"), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_NE(text.find(c.arabic ? "صفحة" : "Page 1 / " + pages), std::string::npos) << c.name;
    EXPECT_NE(text.find("Tavmir Quillance Vexa"), std::string::npos) << c.name;
  }
  // The long note runs over several pages; each file was recorded once, under its note.
  EXPECT_GE(Poppler(read(folder_root + "/delivery-long-fr.pdf")).pages(), 2);
  auto exported = slot.with([](gateway::AppState& state) {
    return core::query_json(state.db, "SELECT entity_id FROM audit_logs WHERE action='PDF_EXPORTED' ORDER BY rowid", {});
  });
  ASSERT_TRUE(exported && *exported);
  EXPECT_EQ(**exported, (json{{{"entity_id", confirmed}}, {{"entity_id", confirmed}}, {{"entity_id", draft}},
                              {{"entity_id", draft}}, {{"entity_id", long_note}}}));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(print_windows(), 0);
}

// A report through the program's whole document path: "reports.print" gives the page of every
// row, the window prints it with "Page n / m" on each page, and the file is written with its
// record. The quotations report of a business with some eighty quotations runs over pages.
TEST_F(PrintWindowTest, AReportIsSavedAsPdfWithItsPageCounters) {
  reports::testing::ReportsFixture fx;
  for (int i = 0; i < 80; ++i) {
    const std::string id = "QL" + std::to_string(100 + i);
    fx.document(id, "quotation", i % 2 ? "c1" : "c2", "2026-10-" + std::to_string(10 + i % 20), std::nullopt,
                {{nullptr, "Étude", 1000, 1000 * (i + 1), 2000}}, "draft");
  }
  const std::string token = fx.admin;
  // The fixture's history was written with SQL, with identifiers no ledger can hold; this test is
  // about the printed report.
  fx.state->ledger = std::make_unique<quillance::testing::LedgerLeftOut>();
  StateSlot slot;
  slot.store(std::move(fx.state));
  const std::string tmp = folder_root + "/tmp";
  fs::create_directories(tmp);
  DocumentOutput out{&slot, engine,
                     [](gateway::AppState& state, const std::optional<std::string>& t, const std::string& operation,
                        const json& a) { return gateway::handle_request(state, t, operation, a); },
                     kHangGuard, tmp};
  for (const bool arabic : {false, true}) {
    const std::string name = arabic ? "report-quotations-ar" : "report-quotations-fr";
    const std::string target = folder_root + "/" + name + ".pdf";
    const json args = {{"report", "quotations"}, {"language", arabic ? "ar" : "fr"}, {"path", target}};
    auto f = std::async(std::launch::async, [&] { return run_document_command(out, DocumentArgs{token, args, "pdf"}); });
    spin_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kHangGuard);
    const Reply r = f.get();
    ASSERT_TRUE(r.ok) << name << " " << r.error;
    const std::string pdf = read(target);
    save_output(name, pdf);
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << name;
    Poppler doc(pdf);
    ASSERT_GE(doc.pages(), 2) << name;
    const std::string pages = std::to_string(doc.pages());
    for (int i = 0; i < doc.pages(); ++i) {
      const std::string text = testing::pdftotext(pdf, "-f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1));
      EXPECT_NE(text.find(std::to_string(i + 1) + " / " + pages), std::string::npos) << name << " page " << i + 1;
      EXPECT_NE(text.find(arabic ? "صفحة" : "Page " + std::to_string(i + 1) + " / " + pages), std::string::npos)
          << name << " page " << i + 1;
    }
    if (!arabic) {
      EXPECT_NE(doc.text(0).find("Devis"), std::string::npos) << doc.text(0);
    }
  }
  auto exported = slot.with([](gateway::AppState& state) {
    return core::query_json(state.db, "SELECT entity_id FROM audit_logs WHERE action='REPORT_PDF_EXPORTED'", {});
  });
  ASSERT_TRUE(exported && *exported);
  EXPECT_EQ(**exported, (json{{{"entity_id", "quotations"}}, {{"entity_id", "quotations"}}}));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(print_windows(), 0);
}

// Times and sizes, for the record: page to finished file with and without font subsetting, and
// the whole command (operation, window, file, record) for the same pages.
TEST_F(PrintWindowTest, TimesAndSizes) {
  struct Case {
    const char* name;
    testing::PrintPageShape shape;
  };
  const Case cases[] = {
      {"fr 1 page", {.arabic = false, .lines = 8}},   {"ar 1 page", {.arabic = true, .lines = 8}},
      {"fr 3 pages", {.arabic = false, .lines = 50}}, {"ar 3 pages", {.arabic = true, .lines = 50}},
      {"fr 40 pages", {.arabic = false, .lines = 800}},
  };
  testing::DomainFixture fx;
  const std::string token = fx.sign_in_with({"documents.export"});
  StateSlot slot;
  slot.store(std::move(fx.state));
  const std::string tmp = folder_root + "/tmp";
  fs::create_directories(tmp);
  std::string html;
  DocumentOutput out{&slot, engine,
                     [&](gateway::AppState&, const std::optional<std::string>&, const std::string&, const json&) -> core::Result<json> {
                       return json{{"html", html}};
                     },
                     kHangGuard, tmp};
  std::cout << "\n| page | pages | whole fonts: s, KB | subset: s, KB | command: s |\n|---|---|---|---|---|\n";
  for (const auto& c : cases) {
    const std::string page = testing::invoice_like_page(c.shape);
    Run subset = run_job(page, false, false, true);
    Run whole = run_job(page, false, false, false);
    ASSERT_TRUE(whole.outcome && *whole.outcome && subset.outcome && *subset.outcome) << c.name;
    const std::string whole_pdf = read(whole.pdf_path), subset_pdf = read(subset.pdf_path);
    engine->close_print_window(whole.window);
    engine->close_print_window(subset.window);
    html = page;
    const std::string target = folder_root + "/" + std::to_string(&c - cases) + ".pdf";
    const auto start = Clock::now();
    auto f = std::async(std::launch::async, [&] { return run_document_command(out, DocumentArgs{token, {{"path", target}}, "pdf"}); });
    spin_until([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kHangGuard);
    const Reply r = f.get();
    const double command_s = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(r.ok) << r.error;
    std::cout << "| " << c.name << " | " << Poppler(subset_pdf).pages() << " | " << whole.seconds << ", " << whole_pdf.size() / 1024
              << " | " << subset.seconds << ", " << subset_pdf.size() / 1024 << " | " << command_s << " |\n";
    if (const char* dir = std::getenv("TEST_OUTPUT_DIR"); dir != nullptr && c.shape.lines <= 50) {
      fs::create_directories(std::string(dir) + "/document_output");
      std::string name = c.name;
      for (char& ch : name) ch = ch == ' ' ? '-' : ch;
      std::ofstream(std::string(dir) + "/document_output/" + name + ".pdf", std::ios::binary) << subset_pdf;
    }
  }
  std::cout << std::flush;
}

}  // namespace
}  // namespace quillance::shell

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    std::puts("no DISPLAY: skipped");
    return 77;
  }
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
