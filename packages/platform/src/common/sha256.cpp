// SHA-256 through OpenSSL. libcrypto is opened on the first hash rather than by the loader
// at start: it is the largest library the programs would otherwise bind at every start
// (half of the command-line tool's symbol lookups), and most commands never hash anything.
//
// The digest runs through libcrypto's direct SHA-256 functions where it still exports
// them: the EVP interface initialises OpenSSL's whole algorithm tables and configuration
// on its first use, about a millisecond, several times the hashing a command does. Where
// they are gone, the EVP interface computes the same digest.
#include "plotvane/platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/shared_library.h"

namespace plotvane::platform {
namespace {

// The direct functions' context: SHA256_CTX of <openssl/sha.h> (8 + 2 + 16 words and two
// counters), declared here because that header marks the functions deprecated.
struct DirectContext {
  unsigned int h[8];
  unsigned int nl, nh;
  unsigned int data[16];
  unsigned int num, md_len;
};

struct CryptoApi {
  int (*direct_init)(DirectContext*) = nullptr;
  int (*direct_update)(DirectContext*, const void*, std::size_t) = nullptr;
  int (*direct_final)(unsigned char*, DirectContext*) = nullptr;
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  bool direct() const { return direct_init != nullptr; }
};

// OpenSSL is part of every installation of the programs (the HTTPS client needs it), so
// a system without it cannot run them: stop rather than answer a wrong digest.
const CryptoApi& crypto() {
  static const CryptoApi bound = [] {
    CryptoApi a;
    static SharedLibrary library("libcrypto.so.3");
    if (!library.loaded()) std::abort();
    if (library.bind(a.direct_init, "SHA256_Init") &&
        library.bind(a.direct_update, "SHA256_Update") &&
        library.bind(a.direct_final, "SHA256_Final")) {
      return a;
    }
    a.direct_init = nullptr;
    const bool ok =
        library.bind(a.ctx_new, "EVP_MD_CTX_new") && library.bind(a.ctx_free, "EVP_MD_CTX_free") &&
        library.bind(a.sha256, "EVP_sha256") && library.bind(a.init, "EVP_DigestInit_ex") &&
        library.bind(a.update, "EVP_DigestUpdate") && library.bind(a.final, "EVP_DigestFinal_ex");
    if (!ok) std::abort();
    return a;
  }();
  return bound;
}

}  // namespace

struct Sha256::State {
  DirectContext direct{};
  EVP_MD_CTX* evp = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const CryptoApi& api = crypto();
  if (api.direct()) {
    api.direct_init(&state_->direct);
  } else {
    state_->evp = api.ctx_new();
    api.init(state_->evp, api.sha256(), nullptr);
  }
}
Sha256::~Sha256() {
  if (state_->evp != nullptr) crypto().ctx_free(state_->evp);
}

void Sha256::update(std::string_view bytes) {
  const CryptoApi& api = crypto();
  if (api.direct()) {
    api.direct_update(&state_->direct, bytes.data(), bytes.size());
  } else {
    api.update(state_->evp, bytes.data(), bytes.size());
  }
}

std::string Sha256::hex() {
  const CryptoApi& api = crypto();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 32;
  if (api.direct()) {
    api.direct_final(digest, &state_->direct);
  } else {
    api.final(state_->evp, digest, &size);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{size} * 2);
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

std::expected<std::string, PlatformError> sha256_file(const std::filesystem::path& path) {
  Sha256 hash;
  auto r = read_file_chunks(path, [&](std::span<const char> piece) {
    hash.update({piece.data(), piece.size()});
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return hash.hex();
}

}  // namespace plotvane::platform
