#include "remote/downloads.h"

#include <sys/stat.h>

#include "remote/remote_messages.h"
#include "remote/url_policy.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;

struct Transfer {
  CURL* handle = nullptr;
  DownloadFile* file = nullptr;
  std::optional<CliError> file_error;
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Only a 2xx body is kept; any other answer's body is not read.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return 0;
  if (auto written = transfer->file->write(std::string_view(data, size * count)); !written) {
    transfer->file_error = written.error();
    return 0;
  }
  return size * count;
}

unsigned new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace

CliError io_error_from(const platform::PlatformError& error) {
  if (error.code() != 0) return CliError::io(error.code());
  return CliError::io_message(error.message());
}

CliResult<void> DownloadFile::ensure_open() {
  if (writer_) return {};
  auto writer = platform::AtomicFileWriter::create(target_);
  if (!writer) return fail(io_error_from(writer.error()));
  writer_.emplace(std::move(*writer));
  return {};
}

CliResult<void> DownloadFile::write(std::string_view bytes) {
  if (auto opened = ensure_open(); !opened) return opened;
  if (auto written = writer_->write(bytes); !written) return fail(io_error_from(written.error()));
  size_ += bytes.size();
  return {};
}

const fs::path& DownloadFile::temp_path() const {
  return writer_->temp_path();
}

CliResult<void> DownloadFile::commit() {
  if (auto opened = ensure_open(); !opened) return opened;
  std::error_code error;
  const bool replacing = fs::exists(target_, error);
  auto mode = replacing ? writer_->copy_mode_from(target_) : writer_->set_mode(new_file_mode());
  if (!mode) return fail(io_error_from(mode.error()));
  if (auto synced = writer_->sync(); !synced) return fail(io_error_from(synced.error()));
  if (auto committed = writer_->commit_replace(); !committed)
    return fail(io_error_from(committed.error()));
  writer_.reset();
  return {};
}

CliResult<std::uint64_t> download_into(std::string_view url, DownloadFile& file,
                                       const DownloadSettings& settings) {
  auto handle = CurlHandle::create(settings.trust);
  if (!handle) return fail(handle.error());
  Transfer transfer{handle->get(), &file, std::nullopt};
  const bool ok =
      handle->set(CURLOPT_HTTPGET, 1L) && handle->set(CURLOPT_WRITEFUNCTION, &write_body) &&
      handle->set(CURLOPT_WRITEDATA, &transfer) &&
      handle->set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())) &&
      handle->set(CURLOPT_LOW_SPEED_LIMIT, 1L) &&
      handle->set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall_timeout.count()));
  if (!ok) return fail(CliError::general(messages::client_setup_failed("configuration refused")));

  // Redirects are followed here rather than by libcurl so that every address passes
  // the same check before anything is sent to it.
  std::string current(url);
  for (int hop = 0;; ++hop) {
    if (auto refusal = refuse_url(current))
      return fail(CliError::general(messages::download_failed(*refusal)));
    handle->reset_error();
    if (!handle->set(CURLOPT_URL, current.c_str())) {
      return fail(CliError::general(messages::client_setup_failed("address refused")));
    }
    const CURLcode code = curl_easy_perform(handle->get());
    const long status = handle->response_code();
    if (status == 0)
      return fail(CliError::general(messages::download_failed(handle->describe(code))));
    char* location = nullptr;
    if (status >= 300 && status <= 399 &&
        curl_easy_getinfo(handle->get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr) {
      if (hop >= settings.max_redirects) {
        return fail(CliError::general(
            messages::download_failed(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS))));
      }
      current = location;
      continue;
    }
    if (!is_success(status)) return fail(CliError::general(messages::download_http_status(status)));
    if (transfer.file_error) return fail(*transfer.file_error);
    if (code != CURLE_OK)
      return fail(CliError::general(messages::download_stream_failed(handle->describe(code))));
    if (auto opened = file.ensure_open(); !opened) return fail(opened.error());
    return file.size();
  }
}

CliResult<std::uint64_t> download_to_file(std::string_view url, const fs::path& target,
                                          const DownloadSettings& settings) {
  DownloadFile file(target);
  auto size = download_into(url, file, settings);
  if (!size) return size;
  if (auto committed = file.commit(); !committed) return fail(committed.error());
  return size;
}

}  // namespace plotvane::cli
