#pragma once
// Argon2id password hashes stored as PHC strings.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillance::core {

inline constexpr const char* kPasswordTooShort = "Password must contain at least 10 characters.";
inline constexpr const char* kPasswordUnsecured = "Unable to secure password.";

// 10..1024 bytes, else kPasswordTooShort; argon2id v19 m=19456 t=2 p=1, 16-byte salt, 32-byte
// hash. A failed computation or random source answers kPasswordUnsecured.
Result<std::string> hash_password(std::string_view password);

// Recomputes with the parameters the stored string names (argon2id/i/d, v=16 or 19, memory at
// most 262144 KiB, at most 10 iterations, at most 8 lanes, 10..64-byte hash) and compares in
// constant time. Any problem is false.
bool verify_password(std::string_view password, std::string_view stored);

}  // namespace quillance::core
