#pragma once
// What the output module offers the modules above it: the printed-page pieces (frames, style
// sheets, HTML helpers), the checked output paths and new-file writes, the CSV and PDF exports,
// and what the shell's print window needs to know of a page.
#include "output/csv_export.hpp"    // IWYU pragma: export
#include "output/output_file.hpp"   // IWYU pragma: export
#include "output/page.hpp"          // IWYU pragma: export
#include "output/page_layout.hpp"   // IWYU pragma: export
#include "output/page_reply.hpp"    // IWYU pragma: export
#include "output/pdf_export.hpp"    // IWYU pragma: export
#include "output/print_job.hpp"     // IWYU pragma: export
#include "output/snapshots.hpp"     // IWYU pragma: export
