/*
 * Streams the body of an HTTP GET into a file that takes the target's place only on commit. The
 * request loop follows redirects itself, and its body handler passes each accepted piece to the
 * DownloadFile, which opens its writer on first use. A refused address or an error status
 * therefore ends the download before the destination is opened. Commit comes last, after the loop
 * has seen a complete 2xx answer.
 */
#include "remote/downloads.h"

#include "remote/remote_messages.h"
#include "remote/url_policy.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// The error code is kept only when the message is exactly the system's text for it; otherwise the
// message is kept and the code is dropped.
CliError io_error_from(const platform::PlatformError& error) {
  // A text of the platform's own (a refused socket) names its cause better than errno's.
  if (error.code() != 0 && error.message() == platform::os_error_text(error.code()))
    return CliError::io(error.code());
  return CliError::io_message(error.message());
}

CliResult<void> DownloadFile::ensure_open() {
  if (writer_) return {};
  auto writer = platform::AtomicFileWriter::create_output(target_);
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

// Dereferences `writer_`, so it may be called only while a writer is open: not before the first
// write or ensure_open, and not after commit, which clears it.
const fs::path& DownloadFile::temp_path() const {
  return writer_->temp_path();
}

CliResult<void> DownloadFile::commit() {
  // With an empty body nothing has opened the writer yet; opening it here still yields an empty
  // file.
  if (auto opened = ensure_open(); !opened) return opened;
  if (auto synced = writer_->sync(); !synced) return fail(io_error_from(synced.error()));
  if (auto committed = writer_->commit_replace(); !committed)
    return fail(io_error_from(committed.error()));
  writer_.reset();
  return {};
}

CliResult<std::uint64_t> download_into(std::string_view url, DownloadFile& file,
                                       const DownloadSettings& settings) {
  auto client = http::Client::create(settings.trust);
  if (!client)
    return fail(CliError::general(messages::client_setup_failed(client.error().message())));
  // The handler can only answer false to stop the transfer, so the reason for a failed write is
  // kept here until perform returns.
  std::optional<CliError> file_error;
  http::Handlers handlers;
  // Only a 2xx body is kept, streamed to the file; any other answer's body is not read.
  handlers.body = [&file, &file_error](long status, std::string_view bytes) {
    if (!is_success(status)) return false;
    if (auto written = file.write(bytes); !written) {
      file_error = written.error();
      return false;
    }
    return true;
  };
  http::Request request;
  request.connect_timeout = settings.connect_timeout;
  request.stall_timeout = settings.stall_timeout;

  // Redirects are followed here rather than by libcurl so that every address passes
  // the same check before anything is sent to it.
  request.url = std::string(url);
  // `hop` counts the redirects already followed. With max_redirects 5, the answers at hops 0 to 4
  // may redirect further and a redirect at hop 5 fails, so at most six requests are sent.
  for (int hop = 0;; ++hop) {
    if (auto refusal = refuse_url(request.url)) {
      return fail(CliError::general(
          messages::download_failed(hop == 0 ? *refusal : messages::redirect_refused(*refusal))));
    }
    const http::Result result = client->perform(request, handlers);
    const long status = result.status;
    if (status == 0) return fail(CliError::general(messages::download_failed(result.failure)));
    // A 3xx answer without a redirect address falls through and is reported as an HTTP status.
    if (status >= 300 && status <= 399 && result.redirect_url) {
      if (hop >= settings.max_redirects) {
        return fail(CliError::general(messages::download_failed(messages::too_many_redirects())));
      }
      request.url = *result.redirect_url;
      continue;
    }
    // Tested before `result.ok`: the handler itself stops the body of a non-2xx answer, and the
    // status is the cause to report. The file error comes next for the same reason, or a full disk
    // would read as a broken stream.
    if (!is_success(status)) return fail(CliError::general(messages::download_http_status(status)));
    if (file_error) return fail(*file_error);
    if (!result.ok)
      return fail(CliError::general(messages::download_stream_failed(result.failure)));
    if (auto opened = file.ensure_open(); !opened) return fail(opened.error());
    return file.size();
  }
}

CliResult<std::uint64_t> download_to_file(std::string_view url, const fs::path& target,
                                          const DownloadSettings& settings) {
  DownloadFile file(target);
  auto size = download_into(url, file, settings);
  // Returning without commit leaves the writer uncommitted, so the target is not replaced by a
  // partial body.
  if (!size) return size;
  if (auto committed = file.commit(); !committed) return fail(committed.error());
  return size;
}

}  // namespace plotvane::cli
