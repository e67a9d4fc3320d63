#pragma once
// The print window on WebKitGTK, and quillance_document as the bridge starts it.
//
// A print window is a hidden GtkWindow holding a second WebKitWebView with a content manager of
// its own and no script-message handler: the page in it reaches nothing of the program. Its
// navigation filter admits only the job's own document. When the page has loaded, a readiness
// probe checks that it is the expected document; the page is then printed to a PDF in the job's
// private folder (A4, the orientation asked for, the margins of the page's own page rule), its
// page counters are stamped and its fonts subset (pdf_stamp.hpp). A PDF job leaves that file for
// the command; a print job shows the window and opens the system print dialog over it on the
// same stamped PDF, so that paper and file are alike.
#include <functional>
#include <memory>

#include "shell/document_command.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillance::shell {

struct Shell;

// The engine of the program: every call from the command's thread runs on the GTK main thread
// and is waited for. Destroy it only when no command uses it any more.
std::unique_ptr<PrintEngine> make_webkit_print_engine(WebKitWebContext* context);

// quillance_document once check_document_command let it through: runs the command on a thread of
// its own and hands the reply to `answer` on the main thread.
void start_document_command(Shell& shell, DocumentArgs args, std::function<void(const Reply&)> answer);

}  // namespace quillance::shell
