#pragma once
// What the output module offers the modules above it: the printed-page pieces (frames, style
// sheets, HTML helpers), the checked output paths and new-file writes, and the CSV export.
#include "output/csv_export.hpp"    // IWYU pragma: export
#include "output/output_file.hpp"   // IWYU pragma: export
#include "output/page.hpp"          // IWYU pragma: export
