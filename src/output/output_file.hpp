#pragma once
// Files written for the user (CSV exports, PDFs, backups) go to a path chosen in a save
// dialog. Every such path is checked the same way before anything is written, and every such
// file is created new, so an existing file is never overwritten and a failed write leaves
// nothing behind. Failures of the file calls come back as one of a small set of codes.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillance::output {

enum class IoDirection { Read, Write };

// errno → one of the file codes. An errno of 0 stands for a failure that has no errno of its
// own (a write that stopped short) and falls through to the direction's generic code.
std::string map_io_error(int error_number, IoDirection direction);
std::string map_write_error(int error_number);

// Checks a chosen output path: absolute, with the expected extension (ASCII case ignored),
// a file name without ':', an existing parent folder outside the data folder (links
// resolved), and nothing at the target yet. Answers the target: the canonical parent
// folder joined with the chosen file name.
core::Result<std::string> check_output_path(const std::string& data_dir, const std::string& chosen,
                                            std::string_view extension);

// Creates `target` as a new file (never following a link, never replacing anything), writes
// every byte, flushes it and its folder to disk. On any failure the file is removed again.
core::Status write_new_file(const std::string& target, std::string_view bytes);

// Flushes the folder that holds `target` to disk, so that a new name in it survives a crash.
// File systems that cannot sync a folder count as done.
core::Status sync_parent_folder(const std::string& target);

}  // namespace quillance::output
