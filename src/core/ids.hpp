#pragma once
#include <string>

namespace quillance::core {

// A random UUID version 4, lower-case hyphenated (36 characters). If the kernel's random source
// fails, the process stops (message on stderr, abort) rather than hand out a guessable id.
std::string new_id();

}  // namespace quillance::core
