// SHA-256 (through OpenSSL), the one hash of the programs: runtime fingerprints and
// bootstrap folders, the render cache, file-change checks and release digests.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// SHA-256 fed piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Lower-case hexadecimal; the object is spent afterwards.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SHA-256 of bytes in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content in lower-case hexadecimal, read in pieces. Error: the
// operating system's.
std::expected<std::string, PlatformError> sha256_file(const std::filesystem::path& path);

}  // namespace plotvane::platform
