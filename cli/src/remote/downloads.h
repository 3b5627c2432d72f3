// Downloads of files the service hands out by address (pre-signed URLs): a plain GET
// without the bearer token or any of the API client's headers, streamed into a
// temporary file beside the destination that replaces it only once the whole body
// has arrived, so a failed download leaves an existing file as it was and no
// temporary file behind. The destination is taken as `cp` takes it (see
// AtomicFileWriter::create_output): a link is followed, a FIFO or a device is written
// where it is, a folder or a socket is refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/cli_error.h"
#include "plotvane/http/client.h"
#include "plotvane/platform/atomic_file.h"

namespace plotvane::cli {

using http::TlsTrust;

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer is abandoned after this long without a byte.
  std::chrono::seconds stall_timeout{60};
  // Redirects are followed this many times, each address checked like the first.
  int max_redirects = 5;
  TlsTrust trust;
};

// The body of one download on its way to `target`: a temporary file in the folder of
// the file the target names (the target itself for a FIFO or a device), opened when the
// first byte arrives (or at the end, for an empty body).
class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path target) : target_(std::move(target)) {}

  CliResult<void> write(std::string_view bytes);
  // Opens the temporary file when nothing was written yet.
  CliResult<void> ensure_open();
  std::uint64_t size() const { return size_; }
  // The temporary file (valid after ensure_open or a write; empty when in place).
  const std::filesystem::path& temp_path() const;
  // Flushes and renames over the target (in place: closes it); the mode of a replaced
  // file is kept, a new file gets 0666 under the umask.
  CliResult<void> commit();

 private:
  std::filesystem::path target_;
  std::optional<platform::AtomicFileWriter> writer_;
  std::uint64_t size_ = 0;
};

// Fetches `url` into `file` without committing it; returns the body's size. Texts:
// "Download failed: {}" (no answer, or an address refused: a redirect's refusal reads
// "redirect refused: {cause}"), "Download returned HTTP
// {}" (not 2xx), "Failed to read download stream: {}" (the body broke off), Io for
// the file.
CliResult<std::uint64_t> download_into(std::string_view url, DownloadFile& file,
                                       const DownloadSettings& settings = {});

// `download_to_file`: download_into + commit; the number of bytes written.
CliResult<std::uint64_t> download_to_file(std::string_view url, const std::filesystem::path& target,
                                          const DownloadSettings& settings = {});

// A platform error as CliError::Io.
CliError io_error_from(const platform::PlatformError& error);

}  // namespace plotvane::cli
