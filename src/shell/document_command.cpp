#include "shell/document_command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "output/output.hpp"

namespace quillance::shell {

void PrintOutcomeSlot::deliver(PrintOutcome outcome) {
  std::optional<std::promise<PrintOutcome>> sender;
  {
    std::lock_guard lock(mutex_);
    sender.swap(sender_);
  }
  if (sender) sender->set_value(std::move(outcome));
}

namespace {

// The job folder: made new and private, and removed with whatever is in it at the end of the
// call, whatever happened. The web view's print backend may finish writing a file a moment after
// its job was cancelled, so removal looks again a few times before giving up.
class JobFolder {
 public:
  static core::Result<JobFolder> create(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return core::fail("PDF_ERROR");
    return JobFolder(path);
  }
  JobFolder(JobFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  JobFolder& operator=(JobFolder&&) = delete;
  ~JobFolder() { remove(); }

  const std::string& path() const { return path_; }

  void remove() {
    if (path_.empty()) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      remove_entries();
      if (::rmdir(path_.c_str()) == 0 || errno == ENOENT) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    path_.clear();
  }

 private:
  explicit JobFolder(std::string path) : path_(std::move(path)) {}

  void remove_entries() const {
    DIR* dir = ::opendir(path_.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& n : names) ::unlinkat(AT_FDCWD, (path_ + "/" + n).c_str(), 0);
  }

  std::string path_;
};

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// Steps 3 to 6 of the engine phase: the print operation's page, checked.
core::Result<std::string> obtain_page(const DocumentOutput& out, gateway::AppState& state, const DocumentArgs& a) {
  auto call = output::parse_document_output_args(a.args);
  if (!call) return core::pass(call);
  auto reply = out.run_print_operation(state, a.token, call->operation, call->engine_args);
  if (!reply) return core::pass(reply);
  // The path is checked after the operation ran, so a refused document answers its own code.
  if (a.action == "pdf") {
    if (auto checked = output::check_pdf_export(state, a.token, a.args); !checked) return core::pass(checked);
  }
  if (!reply->is_object()) return core::fail("PDF_ERROR");
  auto html = reply->find("html");
  if (html == reply->end() || !html->is_string()) return core::fail("PDF_ERROR");
  if (html->get_ref<const std::string&>().size() > output::max_print_page_bytes) return core::fail("PRINT_LIMIT");
  return std::move(html->get_ref<std::string&>());
}

// Step 17: the document must still be printable by this user, then the file and its record.
core::Status save_pdf(const DocumentOutput& out, gateway::AppState& state, const DocumentArgs& a, const std::string& bytes,
                      const std::string& staged) {
  const auto type = a.args.find("document_type");
  if (type != a.args.end() && type->is_string() && (*type == "order" || *type == "delivery")) {
    auto call = output::parse_document_output_args(a.args);
    if (!call) return core::pass(call);
    auto again = out.run_print_operation(state, a.token, call->operation, call->engine_args);
    if (!again) return core::pass(again);
  }
  return output::export_pdf(state, a.token, a.args, bytes, staged);
}

Reply answer(const core::Status& s, const char* status) {
  if (!s) return Reply::of_error(s.error().code);
  return Reply::of_value(json{{"ok", true}, {"status", status}});
}

}  // namespace

Reply run_document_command(const DocumentOutput& out, const DocumentArgs& a) {
  // Engine phase: the page, under the state's mutex.
  auto page = out.state->with([&](gateway::AppState& state) { return obtain_page(out, state, a); });
  if (!page) return Reply::of_error("STORAGE_ERROR");
  if (!*page) return Reply::of_error(page->error().code);
  const std::string html = std::move(**page);
  page.reset();

  // Job phase: no lock held.
  const bool printing = a.action == "print";
  PrintJob job;
  job.label = "document-" + core::new_id();
  job.landscape = output::landscape_requested(a.args);
  job.printing = printing;
  auto folder = JobFolder::create(out.temp_dir + "/" + job.label);
  if (!folder) return Reply::of_error(folder.error().code);
  job.folder = folder->path();
  job.pdf_path = job.folder + "/document.pdf";
  job.marked_page = output::mark_page(html, job.label);
  job.page_data_url = output::page_data_url(job.marked_page);
  job.layout = output::read_page_layout(html);

  auto window = out.engine->open_print_window(job.label, job.page_data_url);
  if (!window) return Reply::of_error("PRINT_UNAVAILABLE");

  std::promise<PrintOutcome> sender;
  std::future<PrintOutcome> outcome_future = sender.get_future();
  job.slot = std::make_shared<PrintOutcomeSlot>(std::move(sender));
  if (!out.engine->run_print_job(*window, std::move(job))) {
    out.engine->close_print_window(*window);
    return Reply::of_error("PRINT_UNAVAILABLE");
  }

  PrintOutcome outcome = core::fail("PDF_ERROR");
  if (outcome_future.wait_for(out.limit) == std::future_status::ready) {
    try {
      outcome = outcome_future.get();
    } catch (const std::future_error&) {
      // Every holder of the slot let go without an outcome.
      outcome = core::fail("PDF_ERROR");
    }
  }
  // The window stays only over a print dialog that opened; anything else is cancelled before
  // its folder goes.
  if (!(outcome && printing)) out.engine->close_print_window(*window);
  if (!outcome) return Reply::of_error(outcome.error().code);
  if (printing) return answer({}, "print_dialog_opened");

  const std::string staged = folder->path() + "/document.pdf";
  auto bytes = read_whole_file(staged);
  if (!bytes) return Reply::of_error("PDF_ERROR");

  // Final engine phase: the file and its record, under the mutex again.
  auto saved = out.state->with([&](gateway::AppState& state) { return save_pdf(out, state, a, *bytes, staged); });
  if (!saved) return Reply::of_error("STORAGE_ERROR");
  return answer(*saved, "pdf_saved");
}

}  // namespace quillance::shell
