#pragma once
// Random bytes from the kernel's generator (getrandom(2)). There is deliberately no weaker
// fallback: session tokens, identifiers and salts are made from nothing else.
#include <cstddef>
#include <span>

#include "core/error.hpp"

namespace quillance::core {

// Fills the whole buffer, or fails with "STORAGE_ERROR" when the kernel cannot deliver.
Status fill_random(std::span<std::byte> out);

}  // namespace quillance::core
