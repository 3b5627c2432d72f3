// Uploads to pre-signed object-storage URLs through the application's own HTTPS client:
// prepared per window as a resource, sent once with a raw body, closable mid-send.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/call.h"
#include "plotvane/shell/resources.h"
#include "plotvane/shell/window.h"

namespace plotvane::app {

inline constexpr std::string_view kUploadHeader = "x-plotvane-upload";
inline constexpr std::string_view kNotPresigned = "Binary uploads require a presigned HTTPS S3 URL";
inline constexpr std::string_view kMissingUpload = "Missing upload resource";
inline constexpr std::string_view kUploadBinaryBody = "Uploads require a binary body";
inline constexpr std::string_view kUploadCancelled = "Upload cancelled";
inline constexpr std::string_view kUploadAlreadySent = "Upload already sent";
inline constexpr std::string_view kUploadTransportFailed = "S3 upload transport failed";
inline constexpr std::string_view kUploadUnreadable = "Could not read S3 upload response";
inline constexpr std::string_view kUploadTooLarge = "S3 upload response is too large";
inline constexpr size_t kUploadResponseLimit = 65536;

// Where uploads may go and how they are verified. The domain is the object-storage
// service's; the CA file and the connect port exist for tests (PLOTVANE_S3_CA_FILE,
// PLOTVANE_S3_CONNECT_PORT) and never turn verification off.
struct UploadSettings {
  std::string domain = "amazonaws.com";
  std::string ca_file;
  std::optional<uint16_t> connect_port;
};
// PLOTVANE_S3_DOMAIN, PLOTVANE_S3_CA_FILE and PLOTVANE_S3_CONNECT_PORT over the defaults.
UploadSettings upload_settings_from_environment();

// Whether the URL may take an upload; the parser's error or the refusal otherwise.
Result<void> check_presigned_url(std::string_view url, const UploadSettings& settings);

struct UploadResponse {
  uint16_t status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // valid UTF-8
};
std::string upload_response_json(const UploadResponse& response);
// The id of "x-plotvane-upload": digits with at most one leading "+", within 32 bits.
std::optional<uint32_t> parse_upload_id(std::string_view value);

struct PreparedUpload;

class S3Upload : public shell::Resource {
 public:
  explicit S3Upload(std::unique_ptr<PreparedUpload> pending);
  ~S3Upload() override;
  void close() override;

  // Takes the pending request and sends it once with `body`; waits for the answer.
  Outcome send(std::vector<uint8_t> body);

 private:
  std::mutex mutex_;
  std::unique_ptr<PreparedUpload> pending_;
  std::function<void()> cancel_hook_;
  bool cancelled_ = false;
};

// The commands; the IPC table's prepare_s3_upload is prepare_s3_upload_command, under the
// settings of the environment.
Outcome prepare_s3_upload(const shell::WebviewRecord& webview, std::string_view url,
                          const shell::Headers& headers, const UploadSettings& settings);
Outcome prepare_s3_upload_command(const shell::WebviewRecord& webview, std::string_view url,
                                  const shell::Headers& headers);
Outcome send_s3_upload(const shell::WebviewRecord& webview, RawRequest& request);
Outcome close_s3_upload(const shell::WebviewRecord& webview, uint32_t rid);

}  // namespace plotvane::app
