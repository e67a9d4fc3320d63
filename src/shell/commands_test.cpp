/*
 * Checks the GTK-free half of the page bridge: JSON messages go into the matcher, the argument
 * readers and the command runners, and the returned value or error text is compared. The command
 * tests use slots that are empty, refused or poisoned, so they show in which order the view label,
 * the action and the state are checked without opening a database. The dialog tests cover option
 * reading, one-shot presets and image files written to a temporary folder. The rest covers reply
 * text, the nesting limit and the embedded assets.
 */
#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/assets.hpp"

namespace quillance::shell {
namespace {

TEST(Commands, NamesMatchExactly) {
  EXPECT_EQ(match_command(json{{"command", "quillance_request"}}), Command::Request);
  EXPECT_EQ(match_command(json{{"command", "quillance_save_csv"}}), Command::SaveCsv);
  EXPECT_EQ(match_command(json{{"command", "quillance_document"}}), Command::Document);
  EXPECT_EQ(match_command(json{{"command", "dialog_message"}}), Command::DialogMessage);
  EXPECT_EQ(match_command(json{{"command", "dialog_open_image"}}), Command::DialogOpenImage);
  // Near misses must all come back empty and without an exception: a changed case, a trailing
  // space, a foreign name, a number as the name, an object without the member, and messages that
  // are not objects at all.
  for (const json& m : {json{{"command", "Quillance_request"}}, json{{"command", "quillance_request "}},
                        json{{"command", "plugin:dialog|ask"}}, json{{"command", 1}}, json::object(), json("quillance_request"),
                        json(nullptr)}) {
    EXPECT_FALSE(match_command(m)) << m.dump();
  }
  // The rejection repeats the name as it was received, so the page's error shows what was asked
  // for.
  EXPECT_EQ(unknown_command_message(json{{"command", "plugin:shell|open"}}), "command \"plugin:shell|open\" not found");
}

TEST(Commands, RequestArgumentsAreReadInOrder) {
  // A null token and an absent one both mean a call without a session. The missing key is no error
  // here, unlike operation and args.
  auto with_null = read_request_args(json{{"token", nullptr}, {"operation", "app.info"}, {"args", json::object()}});
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->token);
  auto without_token = read_request_args(json{{"operation", "app.info"}, {"args", nullptr}});
  ASSERT_TRUE(without_token);
  EXPECT_FALSE(without_token->token);
  EXPECT_TRUE(without_token->args.is_null());  // null args reach the operation unchanged
  auto with_token = read_request_args(json{{"token", "t"}, {"operation", "auth.me"}, {"args", json::array({1})}});
  ASSERT_TRUE(with_token);
  EXPECT_EQ(with_token->token, std::optional<std::string>("t"));
  EXPECT_EQ(with_token->args, json::array({1}));

  struct Case {
    json message;
    const char* key;
  };
  const Case refused[] = {
      {json{{"token", 7}, {"operation", "app.info"}, {"args", json::object()}}, "`token`"},
      {json{{"token", nullptr}, {"args", json::object()}}, "`operation`"},
      {json{{"token", nullptr}, {"operation", 3}, {"args", json::object()}}, "`operation`"},
      {json{{"token", nullptr}, {"operation", "app.info"}}, "`args`"},
      // The first bad key stops the reading.
      {json{{"token", false}, {"operation", 3}}, "`token`"},
  };
  for (const auto& c : refused) {
    // The key is looked for with its backticks, so a stray use of the word elsewhere in the text
    // does not count as naming it. The remaining wording is free to change.
    auto r = read_request_args(c.message);
    ASSERT_FALSE(r) << c.message.dump();
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("quillance_request"), std::string::npos) << r.error();
  }

  // The token is absent, which is allowed, and operation and args are well formed, so path is the
  // one key left to complain about.
  auto csv = read_csv_args(json{{"operation", "records.csv"}, {"args", json::object()}});
  ASSERT_FALSE(csv);
  EXPECT_NE(csv.error().find("`path`"), std::string::npos);
  auto doc = read_document_args(json{{"token", nullptr}, {"args", json::object()}, {"action", 1}});
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().find("`action`"), std::string::npos);
}

TEST(Commands, OnlyTheMainViewIsServed) {
  StateSlot empty;
  RequestArgs a{std::nullopt, "app.info", json::object()};
  // The slot is empty too, so FORBIDDEN here shows that the view label is checked before the
  // state. The other order would answer STORAGE_ERROR.
  EXPECT_EQ(run_request_command(empty, "document-1", a).error, "FORBIDDEN");
  // No state stored (or a poisoned one): the state is unavailable.
  EXPECT_EQ(run_request_command(empty, "main", a).error, "STORAGE_ERROR");

  DocumentArgs d{std::nullopt, json::object(), "print"};
  EXPECT_EQ(check_document_command("document-1", d)->error, "FORBIDDEN");
  // An empty optional means the call may go on, so EXPECT_FALSE is the passing case for a document
  // check. This overload takes no slot and says nothing of the state.
  EXPECT_FALSE(check_document_command("main", d));
  d.action = "pdf";
  EXPECT_FALSE(check_document_command("main", d));
  // The action is compared with its case. It has to be stopped here because run_document_command
  // compares it with "print" alone to choose the dialog and takes the PDF path for anything else.
  d.action = "Print";
  EXPECT_EQ(check_document_command("main", d)->error, "FORBIDDEN");
  // What the document command does past these checks is tested in document_command_test.cpp.
  StateSlot usable;
  usable.store(std::make_unique<gateway::AppState>());
  // The return type is spelled out because a lambda that only throws would be deduced as void. The
  // exception does not leave with(): the caller gets an empty result, and the slot is unusable
  // from then on.
  EXPECT_FALSE(usable.with([](gateway::AppState&) -> int { throw std::runtime_error("holder ended abnormally"); }));
  EXPECT_EQ(run_request_command(usable, "main", a).error, "STORAGE_ERROR");
}

TEST(Commands, ARefusedOpeningIsTheAnswerOfEveryCommandThatNeedsTheState) {
  StateSlot refused;
  refused.refuse("RECOVERY_UNTRUSTED_HISTORY");
  // Nothing can run against a state that was never opened.
  EXPECT_FALSE(refused.with([](gateway::AppState&) { return 1; }));

  // The page's first question, a backup (answered off the window through the same call) and any
  // other request all learn why there is no data.
  for (const char* operation : {"app.info", "backup.create", "auth.login"}) {
    // The code must not depend on the operation's name, since the refusal is answered before any
    // operation runs.
    RequestArgs a{std::nullopt, operation, json::object()};
    EXPECT_EQ(run_request_command(refused, "main", a).error, "RECOVERY_UNTRUSTED_HISTORY") << operation;
  }
  // The view check still comes first: another view learns nothing about the data.
  EXPECT_EQ(run_request_command(refused, "document-1", RequestArgs{std::nullopt, "app.info", json::object()}).error, "FORBIDDEN");

  std::ostringstream err;
  CsvArgs csv{std::nullopt, "clients.list", json::object(), "/tmp/never-written.csv"};
  EXPECT_EQ(run_save_csv_command(refused, "main", csv, err).error, "RECOVERY_UNTRUSTED_HISTORY");
  EXPECT_EQ(run_save_csv_command(refused, "document-1", csv, err).error, "FORBIDDEN");

  DocumentArgs d{std::nullopt, json::object(), "pdf"};
  // This overload also takes the slot, so a refused opening is reported before a worker would
  // start on the document.
  auto doc = check_document_command(refused, "main", d);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->error, "RECOVERY_UNTRUSTED_HISTORY");
  // The slot is still refused, yet the bad action wins: the view and action checks run before the
  // look at the state.
  d.action = "Print";
  EXPECT_EQ(check_document_command(refused, "main", d)->error, "FORBIDDEN");

  // A slot that was opened, or merely not filled, says nothing of a refusal.
  StateSlot empty;
  EXPECT_EQ(unavailable_state_code(empty), "STORAGE_ERROR");
  d.action = "print";
  // An empty slot passes this check because it holds no refusal. The failure comes later, when
  // run_document_command gets nothing back from with() and answers STORAGE_ERROR.
  EXPECT_FALSE(check_document_command(empty, "main", d));
  EXPECT_EQ(run_save_csv_command(empty, "main", csv, err).error, "STORAGE_ERROR");
}

TEST(GuardedState, AHolderThatThrowsPoisonsTheStateForGood) {
  GuardedState<int> slot;
  EXPECT_FALSE(slot.with([](int& v) { return v; }));  // nothing stored yet
  slot.store(std::make_unique<int>(41));
  // The holder works on the stored object by reference: 41 is raised to 42 in place and the new
  // value is returned.
  EXPECT_EQ(slot.with([](int& v) { return ++v; }), 42);
  EXPECT_FALSE(slot.with([](int&) -> int { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(slot.poisoned());
  // The value 42 is still a plain int that could be read, but a holder that threw may have left a
  // state half changed, so even a harmless reader is turned away.
  EXPECT_FALSE(slot.with([](int& v) { return v; }));
}

TEST(Dialogs, OptionsAreReadStrictly) {
  // The second argument says that this is a save dialog, the kind for which defaultPath is read.
  auto save = read_file_dialog_options(
      json{{"options", {{"defaultPath", "clients.csv"}, {"filters", json::array({{{"name", "CSV"}, {"extensions", {"csv"}}}})}}}},
      true);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->default_path, std::optional<std::string>("clients.csv"));
  ASSERT_EQ(save->filters.size(), 1u);
  EXPECT_EQ(save->filters[0].extensions, std::vector<std::string>{"csv"});

  // The reply to an open dialog is one path or null, so a request for several files is refused
  // instead of being cut down to one. Stating the default, false, is accepted.
  EXPECT_FALSE(read_file_dialog_options(json{{"options", {{"multiple", true}}}}, false));
  EXPECT_TRUE(read_file_dialog_options(json{{"options", {{"multiple", false}}}}, false));
  EXPECT_FALSE(read_file_dialog_options(json{{"options", {{"filters", "csv"}}}}, false));

  auto ask = read_message_options(
      json{{"message", "Restaurer ?"}, {"options", {{"kind", "warning"}, {"okLabel", "Restaurer"}, {"cancelLabel", "Annuler"}}}});
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->cancel_label, std::optional<std::string>("Annuler"));
  // The options may be missing altogether. The button label then falls back to "OK", and without a
  // cancel label the dialog is a notice with one button, not a question.
  auto notice = read_message_options(json{{"message", "Fait"}});
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->ok_label, "OK");
  EXPECT_FALSE(notice->cancel_label);
  // The message text has no default, so a call that carries only options is refused.
  EXPECT_FALSE(read_message_options(json{{"options", {{"title", "x"}}}}));
  EXPECT_FALSE(read_message_options(json{{"message", "x"}, {"options", {{"kind", "question"}}}}));

  EXPECT_EQ(case_insensitive_glob("csv"), "*.[cC][sS][vV]");
  // A special character is bracketed like a letter: "[*]" matches a literal star, where a bare one
  // would match any run of characters.
  EXPECT_EQ(case_insensitive_glob("d*b"), "*.[dD][*][bB]");
}

TEST(Dialogs, APresetAnswersTheNextDialogOfItsKindOnce) {
  EXPECT_EQ(match_command(json{{"command", "automation_dialog_answer"}}), Command::AutomationDialogAnswer);
  DialogPresets presets;
  EXPECT_FALSE(presets.take(DialogKind::Save));

  auto save = read_dialog_preset(json{{"dialog", "save"}, {"answer", "/tmp/clients.csv"}});
  ASSERT_TRUE(save);
  presets.set(*save);
  auto cancel = read_dialog_preset(json{{"dialog", "open"}, {"answer", nullptr}});
  ASSERT_TRUE(cancel);
  presets.set(*cancel);
  auto yes = read_dialog_preset(json{{"dialog", "message"}, {"answer", true}});
  ASSERT_TRUE(yes);
  presets.set(*yes);

  // Each kind keeps its own answer, and each answer serves one dialog only.
  EXPECT_EQ(presets.take(DialogKind::Save), std::optional<json>(json("/tmp/clients.csv")));
  EXPECT_FALSE(presets.take(DialogKind::Save));
  // The optional holds a JSON null, which stands for a cancelled dialog. An empty optional, as in
  // the next check, means that no preset exists and the real dialog should run.
  EXPECT_EQ(presets.take(DialogKind::Open), std::optional<json>(json(nullptr)));
  EXPECT_FALSE(presets.take(DialogKind::Open));
  EXPECT_EQ(presets.take(DialogKind::Message), std::optional<json>(json(true)));
  EXPECT_FALSE(presets.take(DialogKind::Message));

  // A later preset replaces an unused one of the same kind.
  presets.set(*read_dialog_preset(json{{"dialog", "save"}, {"answer", "/tmp/a.csv"}}));
  // Neither answer has been taken when the second arrives. There is one place per kind and no
  // queue, so the take below yields b.csv and a.csv is gone.
  presets.set(*read_dialog_preset(json{{"dialog", "save"}, {"answer", "/tmp/b.csv"}}));
  EXPECT_EQ(presets.take(DialogKind::Save), std::optional<json>(json("/tmp/b.csv")));

  struct Case {
    json message;
    const char* key;  // the key the refusal names
  };
  const Case refused[] = {
      // A file dialog answers a path or nothing; an empty text would be taken as a path.
      {json{{"dialog", "save"}, {"answer", ""}}, "`answer`"},
      {json{{"dialog", "open"}, {"answer", true}}, "`answer`"},
      // A question answers yes or no.
      {json{{"dialog", "message"}, {"answer", "yes"}}, "`answer`"},
      {json{{"dialog", "print"}, {"answer", nullptr}}, "`dialog`"},
      {json{{"answer", nullptr}}, "`dialog`"},
      {json{{"dialog", "save"}}, "`answer`"},
  };
  // The key tells which check refused: an unknown or missing dialog names `dialog`, while a
  // missing or wrongly typed answer names `answer`.
  for (const auto& c : refused) {
    auto r = read_dialog_preset(c.message);
    ASSERT_FALSE(r) << c.message.dump();
    EXPECT_NE(r.error().find(c.key), std::string::npos) << r.error();
  }
}

// The image the open dialog chose, read for the page: whole only when its name says PNG or JPEG
// and it is within the limit, so that the page can take it or refuse it as its file input did.
TEST(Dialogs, AChosenImageIsReadOnlyWhenItCanBeTaken) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char folder_template[] = "/tmp/quillance-image-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder(folder_template);
  const auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary destroyed at the end of this statement, which flushes and closes
    // the file before its path is handed to the reader.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t max;
    std::uint64_t size;
    std::string type;
    std::string base64;
    const char* why;
  };
  // These are just the eight signature bytes of a PNG. The type comes from the file name's
  // extension, so no complete image is needed.
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  // Base64 works in groups of three bytes: 8 bytes leave two over and end in one "=", while 4
  // bytes leave one over and end in "==".
  const Case cases[] = {
      {"logo.png", png, 100, 8, "image/png", "iVBORw0KGgo=", "a PNG within the limit comes whole, padding included"},
      {"LOGO.JPEG", "abcd", 100, 4, "image/jpeg", "YWJjZA==", "the extension counts in any letter case"},
      {"photo.jpg", "abcde", 5, 5, "image/jpeg", "YWJjZGU=", "exactly at the limit is taken"},
      {"big.png", "abcdef", 5, 6, "image/png", "", "one byte above the limit: its size, never its bytes"},
      {"anim.gif", "GIF89a", 100, 6, "", "", "another kind of image is not read"},
      {"empty.png", "", 100, 0, "image/png", "", "an empty file is nothing to show"},
  };
  for (const Case& c : cases) {
    const Reply r = read_chosen_image(write(c.name, c.bytes), c.max);
    // A file the page must refuse is still a successful reply, with empty base64 and its true
    // size, so the page can say why. Rejections are kept for files that cannot be read.
    ASSERT_TRUE(r.ok) << c.why;
    EXPECT_EQ(r.value["name"], c.name) << c.why;
    EXPECT_EQ(r.value["size"], c.size) << c.why;
    EXPECT_EQ(r.value["type"], c.type) << c.why;
    EXPECT_EQ(r.value["base64"], c.base64) << c.why;
  }
  // A path that names nothing, and a folder chosen as a file, answer a file code.
  EXPECT_EQ(read_chosen_image((folder / "missing.png").string()).error, "FILE_NOT_FOUND");
  // The folder's name ends in .png, so the extension cannot be what turns it away.
  std::filesystem::create_directory(folder / "dir.png");
  EXPECT_EQ(read_chosen_image((folder / "dir.png").string()).error, "FILE_READ_ERROR");
  std::filesystem::remove_all(folder);
}

TEST(Messages, RepliesWithBytesThatAreNotUtf8StillGoOut) {
  // A folder named in Latin-1 on disk, as the file dialog hands it back.
  const json path = std::string("/home/u/r\xE9sum\xE9/backup.db");
  std::string text;
  // The JSON library's default dump throws on invalid UTF-8, and an exception here would leave the
  // page's call without an answer.
  ASSERT_NO_THROW(text = reply_json_text(path));
  // Each lone E9 byte becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD. The valid text
  // around it is kept.
  EXPECT_EQ(text, "\"/home/u/r\xEF\xBF\xBDsum\xEF\xBF\xBD/backup.db\"");
  EXPECT_EQ(reply_json_text(json{{"ok", true}, {"path", "/a.csv"}}), R"({"ok":true,"path":"/a.csv"})");
}

TEST(Messages, NestingIsBoundedBeforeParsing) {
  // Brackets inside a string are text and open no level, so this message is only two levels deep.
  EXPECT_TRUE(parse_message(R"({"command":"quillance_request","args":{"s":"[[[[{{{"}})"));
  EXPECT_FALSE(parse_message("{\"command\":"));
  // Both texts are balanced, valid JSON, so depth alone separates them: 67 levels are refused and
  // 66 pass.
  std::string deep = std::string(kMaxMessageDepth + 1, '[') + std::string(kMaxMessageDepth + 1, ']');
  EXPECT_FALSE(parse_message(deep));
  std::string ok = std::string(kMaxMessageDepth, '[') + std::string(kMaxMessageDepth, ']');
  EXPECT_TRUE(parse_message(ok));
}

TEST(Assets, EveryEmbeddedFileUnpacksAndTheIndexIsThere) {
  ASSERT_NE(find_embedded("/index.html"), nullptr);
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(find_embedded("/missing.js"), nullptr);
  // An empty table would pass this loop unseen; the index lookup above guards against that. Each
  // file must unpack to exactly the size recorded for it.
  for (const auto& f : embedded_files()) {
    auto bytes = unpack(f);
    ASSERT_TRUE(bytes) << f.key;
    EXPECT_EQ(bytes->size(), f.unpacked_size) << f.key;
  }
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  // The product mark is a PNG.
  auto mark = product_mark_png();
  // This has to be an ASSERT, because the checks below index into the bytes and must not run on an
  // empty or shorter result.
  ASSERT_GT(mark.size(), 8u);
  EXPECT_EQ(mark[1], 'P');
  EXPECT_EQ(mark[2], 'N');
}

}  // namespace
}  // namespace quillance::shell
