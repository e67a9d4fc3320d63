/*
 * Turns a password into a salted Argon2 string and later checks a password against such a string.
 * hash_password applies the length rule, draws a new salt and lets the library write the string
 * with the fixed costs below. verify_password goes the other way: parse_phc splits the string into
 * costs, salt and hash, these are held against bounds, and only then is the hash computed again
 * and compared. The parsing helpers consume a string_view from the front, so their calls must
 * follow the order of the text.
 */
#include "core/passwords.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/base64.hpp"
#include "core/random.hpp"

namespace quillance::core {

namespace {

constexpr std::size_t kMinPasswordBytes = 10;
constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kIterations = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// What a stored string may ask of us before we refuse to spend the work: enough for any sane
// parameter set, not enough to turn one sign-in into a denial of service.
constexpr std::uint32_t kMaxMemoryKiB = 262144;
constexpr std::uint32_t kMaxIterations = 10;
constexpr std::uint32_t kMaxLanes = 8;

struct Phc {
  argon2_type type = Argon2_id;
  // A string without a v= part keeps this version.
  std::uint32_t version = ARGON2_VERSION_10;
  std::uint32_t m = 0, t = 0, p = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
};

// Reads the leading digits and drops them from s; on failure s stays as it was. The check after
// each digit keeps v below 2^32, so the next multiplication fits in 64 bits. No digits, or more
// than ten, fail.
std::optional<std::uint32_t> read_decimal(std::string_view& s) {
  std::size_t n = 0;
  std::uint64_t v = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(s[n] - '0');
    if (++n > 10 || v > 0xFFFFFFFFull) return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return static_cast<std::uint32_t>(v);
}

bool take(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// The PHC alphabet is standard Base64 without padding.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view s) {
  // A last group of 2 or 3 characters still yields whole bytes; a single one holds only 6 bits.
  if (s.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64_digit(c);
    if (v < 0) return std::nullopt;
    // Used bits may shift out at the top, since only the lowest ones are still read. 22 characters
    // bring 132 bits: 16 bytes, with the last 4 bits dropped.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<Phc> parse_phc(std::string_view s) {
  Phc r;
  // The closing $ in each prefix keeps argon2i from matching an argon2id string.
  if (take(s, "$argon2id$"))
    r.type = Argon2_id;
  else if (take(s, "$argon2i$"))
    r.type = Argon2_i;
  else if (take(s, "$argon2d$"))
    r.type = Argon2_d;
  else
    return std::nullopt;
  if (take(s, "v=")) {
    auto v = read_decimal(s);
    if (!v || !take(s, "$")) return std::nullopt;
    r.version = *v;
  }
  auto m = (take(s, "m=") ? read_decimal(s) : std::nullopt);
  if (!m || !take(s, ",t=")) return std::nullopt;
  auto t = read_decimal(s);
  if (!t || !take(s, ",p=")) return std::nullopt;
  auto p = read_decimal(s);
  if (!p || !take(s, "$")) return std::nullopt;
  r.m = *m;
  r.t = *t;
  r.p = *p;
  auto sep = s.find('$');
  if (sep == std::string_view::npos) return std::nullopt;
  auto salt = b64_decode(s.substr(0, sep));
  auto hash = b64_decode(s.substr(sep + 1));
  if (!salt || !hash) return std::nullopt;
  r.salt = std::move(*salt);
  r.hash = std::move(*hash);
  return r;
}

}  // namespace

Result<std::string> hash_password(std::string_view password) {
  if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) return fail(kPasswordTooShort);
  std::array<std::byte, kSaltBytes> salt{};
  if (!fill_random(salt)) return fail(kPasswordUnsecured);
  // Large enough for the fixed costs: 31 characters up to the salt, 22 of salt, a $, 43 of hash
  // and the final null make 98.
  std::array<char, 160> encoded{};
  int rc = argon2id_hash_encoded(kIterations, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                 salt.size(), kHashBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail(kPasswordUnsecured);
  return std::string(encoded.data());
}

bool verify_password(std::string_view password, std::string_view stored) {
  auto phc = parse_phc(stored);
  if (!phc) return false;
  if (phc->version != ARGON2_VERSION_10 && phc->version != ARGON2_VERSION_13) return false;
  if (phc->hash.size() < 10 || phc->hash.size() > 64) return false;
  // Must come before argon2_hash, which would otherwise allocate and compute as much as the string
  // asks for.
  if (phc->m > kMaxMemoryKiB || phc->t > kMaxIterations || phc->p > kMaxLanes) return false;
  if (phc->t < 1 || phc->p < 1 || phc->salt.size() < ARGON2_MIN_SALT_LENGTH) return false;
  static const char kEmpty = 0;
  // An empty view may hold a null pointer; the library gets a valid address with length 0 instead.
  const char* pwd = password.empty() ? &kEmpty : password.data();
  std::vector<std::uint8_t> computed(phc->hash.size());
  int rc = argon2_hash(phc->t, phc->m, phc->p, pwd, password.size(), phc->salt.data(), phc->salt.size(),
                       computed.data(), computed.size(), nullptr, 0, phc->type, static_cast<argon2_version>(phc->version));
  // Also catches costs that pass the checks above but that the library refuses, such as memory
  // under 8 KiB per lane.
  if (rc != ARGON2_OK) return false;
  unsigned diff = 0;
  // Collects the differences of all bytes with no early exit, so the time taken does not tell
  // where the first one lies.
  for (std::size_t i = 0; i < computed.size(); ++i) diff |= static_cast<unsigned>(computed[i] ^ phc->hash[i]);
  OPENSSL_cleanse(computed.data(), computed.size());
  return diff == 0;
}

}  // namespace quillance::core
