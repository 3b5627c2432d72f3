// SHA-256 through OpenSSL's EVP interface. libcrypto is opened on the first hash rather
// than by the loader at start: it is the largest library the programs would otherwise
// bind at every start (half of the command-line tool's symbol lookups), and most
// commands never hash anything.
#include "plotvane/platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/shared_library.h"

namespace plotvane::platform {
namespace {

struct CryptoApi {
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
};

// OpenSSL is part of every installation of the programs (the HTTPS client needs it), so
// a system without it cannot run them: stop rather than answer a wrong digest.
const CryptoApi& crypto() {
  static const CryptoApi bound = [] {
    CryptoApi a;
    static SharedLibrary library("libcrypto.so.3");
    const bool ok =
        library.loaded() && library.bind(a.ctx_new, "EVP_MD_CTX_new") &&
        library.bind(a.ctx_free, "EVP_MD_CTX_free") && library.bind(a.sha256, "EVP_sha256") &&
        library.bind(a.init, "EVP_DigestInit_ex") && library.bind(a.update, "EVP_DigestUpdate") &&
        library.bind(a.final, "EVP_DigestFinal_ex");
    if (!ok) std::abort();
    return a;
  }();
  return bound;
}

}  // namespace

Sha256::Sha256() : ctx_(crypto().ctx_new()) {
  crypto().init(ctx_, crypto().sha256(), nullptr);
}
Sha256::~Sha256() {
  crypto().ctx_free(ctx_);
}

void Sha256::update(std::string_view bytes) {
  crypto().update(ctx_, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  crypto().final(ctx_, digest, &size);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex();
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  Sha256 hash;
  auto r = read_file_chunks(path, [&](std::span<const char> piece) {
    hash.update({piece.data(), piece.size()});
  });
  if (!r) return std::unexpected(r.error().message());
  return hash.hex();
}

}  // namespace plotvane::platform
