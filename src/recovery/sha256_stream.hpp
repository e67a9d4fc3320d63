#pragma once
// SHA-256 fed in pieces, through OpenSSL's EVP interface (which uses the CPU's SHA instructions).
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/requests.hpp"

namespace quillance::recovery {

class Sha256Stream {
 public:
  Sha256Stream() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), core::sha256_method(), nullptr) == 1; }
  void update(std::string_view bytes) {
    if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  // Lower-case hex of the digest; empty when any step failed.
  std::string final_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) return {};
    ok_ = false;
    return core::lower_hex(digest, len);
  }
  // The 32 raw bytes of the digest; false when any step failed.
  bool final_bytes(std::array<unsigned char, 32>& out) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1 || len != out.size()) return false;
    ok_ = false;
    std::memcpy(out.data(), digest, out.size());
    return true;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
  bool ok_ = false;
};

}  // namespace quillance::recovery
