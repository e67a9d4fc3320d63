#pragma once
// quillance_document: print a document through the system print dialog, or save it as a PDF
// file, without any GTK here. The command obtains the page from the document's print operation
// under the state's mutex, then lets go of every lock while a hidden print window loads, probes
// and prints the page, and takes the mutex again only to write the PDF with its audit record.
//
// The print window itself is behind `PrintEngine`: the shell's WebKitGTK engine
// (print_window.cpp) in the program, a scripted one in the tests. The engine runs jobs on the
// GTK main thread; the command runs on a worker thread of its own and waits for the job's one
// outcome through a `PrintOutcomeSlot`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "gateway/gateway.hpp"
#include "output/print_job.hpp"
#include "shell/commands.hpp"

namespace quillance::shell {

// Success, or "PRINT_UNAVAILABLE" / "PDF_ERROR".
using PrintOutcome = core::Status;

// The sending side of a job's outcome, shared by every handler of the job. The first outcome
// delivered is the job's; later ones are dropped. When the last holder lets go without
// delivering, the waiting command sees an abandoned job.
class PrintOutcomeSlot {
 public:
  explicit PrintOutcomeSlot(std::promise<PrintOutcome> sender) : sender_(std::move(sender)) {}
  void deliver(PrintOutcome outcome);

 private:
  std::mutex mutex_;
  std::optional<std::promise<PrintOutcome>> sender_;
};

// What the print window needs for one job.
struct PrintJob {
  std::string label;
  std::string folder;    // the job's private folder; scratch files of the engine go here too
  std::string pdf_path;  // folder + "/document.pdf": where a PDF job leaves its finished file
  std::string marked_page;
  std::string page_data_url;
  bool landscape = false;
  bool printing = false;  // true: the system print dialog; false: a PDF file
  output::PageLayout layout;
  bool subset_fonts = true;  // cleared only to measure what subsetting saves
  std::shared_ptr<PrintOutcomeSlot> slot;
};

using PrintWindowId = std::uint64_t;

class PrintEngine {
 public:
  virtual ~PrintEngine() = default;
  // A hidden window that admits only "about:blank" and the page's data URL; "PRINT_UNAVAILABLE".
  virtual core::Result<PrintWindowId> open_print_window(const std::string& label, const std::string& page_data_url) = 0;
  // Hands the job to the window; false when it cannot be handed over.
  virtual bool run_print_job(PrintWindowId window, PrintJob job) = 0;
  // Closes the window as a user would, cancelling whatever its job still does; when it returns,
  // the job writes nothing more into its folder.
  virtual void close_print_window(PrintWindowId window) = 0;
};

// Runs a print operation for the command: handle_request in the program.
using PrintOperationRunner = std::function<core::Result<json>(gateway::AppState& state, const std::optional<std::string>& token,
                                                              const std::string& operation, const json& args)>;

struct DocumentOutput {
  StateSlot* state = nullptr;
  PrintEngine* engine = nullptr;
  PrintOperationRunner run_print_operation;
  std::chrono::milliseconds limit{90'000};  // the wait for the print window's outcome
  std::string temp_dir;                     // where job folders are made
};

// The command once check_document_command has let it through. Blocks until the job is done:
// call it off the main thread.
Reply run_document_command(const DocumentOutput& output, const DocumentArgs& a);

}  // namespace quillance::shell
