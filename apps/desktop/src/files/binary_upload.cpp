/*
 * Sends one body by HTTPS PUT to a presigned storage URL, in separate prepare and send steps.
 * Preparing checks the URL and stores the request as a webview resource, whose id is the answer;
 * sending finds it by that id and runs the exchange on its own thread while the caller waits. A
 * prepared request serves one send, because sending moves it out. The mutex in S3Upload guards the
 * pending request, the cancelled flag and the cancel hook, while a running transfer learns of a
 * cancel through a shared atomic flag.
 */
#include "files/binary_upload.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "errors/from_layers.h"
#include "files/raw_headers.h"
#include "plotvane/http/client.h"
#include "plotvane/http/status.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/web_url.h"

namespace plotvane::app {

namespace {

// One hour, for the whole exchange.
constexpr std::chrono::milliseconds kUploadTimeLimit{3600 * 1000};

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An empty name fails, and so does one with a colon, blank or line break, which would change the
// meaning of the header line built from it.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Field content: visible ASCII, blanks, tabs and bytes from 0x80 on; no controls.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // CR and LF fall below 0x20, so a value cannot end its line and begin another header.
    if (b != '\t' && (b < 0x20 || b == 0x7F)) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The end also loses CR and LF, so the bare line break that closes a response head comes out
// empty.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// One exchange's buffers, filled by the client's handlers.
struct Exchange {
  std::vector<uint8_t> body;
  size_t sent = 0;
  std::shared_ptr<std::atomic<bool>> abort;
  std::vector<std::pair<std::string, std::string>> headers;
  // Status of the response head now being read, 0 when its first line has no blank.
  unsigned block_status = 0;
  bool response_arrived = false;  // a final response's head was read
  std::string received;
  bool too_large = false;
};

// Copies the next piece and moves the position on. A 10-byte body read into a 4-byte buffer gives
// 4, 4, 2 and then 0, which marks the end.
size_t read_body(Exchange& x, std::span<char> into) {
  size_t n = std::min(into.size(), x.body.size() - x.sent);
  std::memcpy(into.data(), x.body.data() + x.sent, n);
  x.sent += n;
  return n;
}

void take_header(Exchange& x, std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // Each response head starts over: only the final response's headers are kept.
    x.headers.clear();
    size_t blank = line.find(' ');
    x.block_status = blank == std::string_view::npos
                         ? 0
                         : static_cast<unsigned>(std::atoi(line.data() + blank + 1));
    return;
  }
  if (trim_blanks(line).empty()) {
    // An interim head such as 100 does not count, so a failure after it is still reported as a
    // transport failure and not as an unreadable response.
    if (x.block_status >= 200) x.response_arrived = true;
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = trim_blanks(line.substr(colon + 1));
  // A header whose value fails this test is left out; the rest of the head is still kept.
  if (is_visible_ascii(value))
    x.headers.emplace_back(lower_ascii(line.substr(0, colon)), std::string(value));
}

}  // namespace

struct PreparedUpload {
  std::optional<http::Client> client;
  std::string target;  // the URL without user info or fragment
  std::string host;
  // Not yet checked: a bad name or value is refused only when the upload is sent.
  shell::Headers headers;
  UploadSettings settings;
};

namespace {

// Aborted: the task ended without a result (a close called the cancel hook).
struct ExchangeResult {
  bool aborted = false;
  // A placeholder failure until the exchange ends; it means nothing when aborted is set.
  Result<UploadResponse> response = fail(DesktopError::failed(""));
};

// Runs on the thread that S3Upload::send starts. The body is moved in and held whole in memory for
// the transfer, and the response is collected whole too, up to kUploadResponseLimit.
ExchangeResult read_s3_upload_response(PreparedUpload& request, std::vector<uint8_t> body,
                                       std::shared_ptr<std::atomic<bool>> abort) {
  ExchangeResult result;
  auto refuse = [&](std::string_view text) {
    result.response = fail(DesktopError::failed(std::string(text)));
    return result;
  };
  // Header lines are judged here, at send time; the cause is not reported.
  http::Request exchange;
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name) || !valid_header_value(value))
      return refuse(kUploadTransportFailed);
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" removes it).
    exchange.header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" before large bodies.
  exchange.header_lines.emplace_back("Expect:");

  // The handlers below hold references to this, so it must outlive perform.
  Exchange x;
  x.body = std::move(body);
  x.abort = std::move(abort);
  exchange.method = http::Method::put;
  exchange.url = request.target;
  exchange.protocols = "https";
  exchange.total_timeout = kUploadTimeLimit;
  exchange.upload_size = x.body.size();
  // Sends the connection to a port on the local machine while the URL and its host name stay as
  // they are.
  if (request.settings.connect_port) {
    exchange.connect_to.push_back(
        request.host + ":443:127.0.0.1:" + std::to_string(*request.settings.connect_port));
  }
  http::Handlers handlers;
  handlers.upload = [&x](std::span<char> into) { return read_body(x, into); };
  handlers.header_line = [&x](std::string_view line) { take_header(x, line); };
  handlers.body = [&x](long, std::string_view bytes) {
    // Tested before appending, so the text collected never exceeds the limit.
    if (x.received.size() + bytes.size() > kUploadResponseLimit) {
      x.too_large = true;
      return false;  // stops the transfer
    }
    x.received.append(bytes);
    return true;
  };
  handlers.cancelled = [&x] { return x.abort->load(); };

  const http::Result outcome = request.client->perform(exchange, handlers);
  // Looked at before the outcome: a cancel makes the transfer fail, and that must not be reported
  // as a transport error. A cancel that arrives just as the transfer ends wins as well.
  if (x.abort->load()) {
    result.aborted = true;
    return result;
  }
  // Comes before the general failure test, because stopping the transfer in the body handler would
  // otherwise be reported as an unreadable response.
  if (x.too_large) return refuse(kUploadTooLarge);
  if (!outcome.ok) return refuse(x.response_arrived ? kUploadUnreadable : kUploadTransportFailed);
  UploadResponse response;
  response.status = static_cast<uint16_t>(outcome.status);
  response.status_text = std::string(http::reason_phrase(outcome.status));
  response.headers = std::move(x.headers);
  response.body = platform::utf8::decode_lossy(x.received);
  result.response = std::move(response);
  return result;
}

}  // namespace

// An unset or empty domain keeps the default in UploadSettings, and an unusable port is ignored
// without an error.
UploadSettings upload_settings_from_environment() {
  UploadSettings settings;
  if (const char* domain = std::getenv("PLOTVANE_S3_DOMAIN");
      domain != nullptr && *domain != '\0') {
    settings.domain = domain;
  }
  if (const char* ca = std::getenv("PLOTVANE_S3_CA_FILE"); ca != nullptr) settings.ca_file = ca;
  if (const char* port = std::getenv("PLOTVANE_S3_CONNECT_PORT");
      port != nullptr && *port != '\0') {
    char* end = nullptr;
    unsigned long value = std::strtoul(port, &end, 10);
    // The whole text must be a number in range: "8443" is taken, while "8443x", "0" and "70000"
    // are not.
    if (*end == '\0' && value > 0 && value <= 65535)
      settings.connect_port = static_cast<uint16_t>(value);
  }
  return settings;
}

// Accepts a URL only if it is https on port 443 without user info, its host lies under the
// configured domain and has an S3 label, and its query names a signature.
Result<void> check_presigned_url(std::string_view text, const UploadSettings& settings) {
  auto url = shell::url::parse_web_url(text);
  if (!url) return fail_with(url.error());
  auto refuse = [] { return fail(DesktopError::not_allowed(std::string(kNotPresigned))); };
  if (url->scheme != "https" || !url->username.empty() || url->password) return refuse();
  if (url->effective_port() != 443 || !url->host || url->host->empty()) return refuse();
  const std::string& host = *url->host;
  // The leading dot makes the match end on a label: for the domain example.com, b.s3.example.com
  // passes and badexample.com does not. An empty domain refuses every host.
  const std::string suffix = "." + settings.domain;
  if (settings.domain.empty() || !host.ends_with(suffix)) return refuse();
  bool s3_label = false;
  std::string_view labels = host;
  // Walks the host label by label: b.s3.example.com matches at its second label, and a label
  // "s3-west" would match too, but "mys3" would not.
  for (;;) {
    size_t dot = labels.find('.');
    std::string_view label = labels.substr(0, dot);
    s3_label = s3_label || label == "s3" || label.starts_with("s3-");
    if (dot == std::string_view::npos) break;
    labels.remove_prefix(dot + 1);
  }
  if (!s3_label) return refuse();
  bool signed_url = false;
  // Only the presence of the parameter is tested, with its exact case; its value is not looked at.
  for (const auto& [name, value] : shell::url::parse_form_urlencoded(url->query.value_or(""))) {
    signed_url = signed_url || name == "X-Amz-Signature";
  }
  if (!signed_url) return refuse();
  return {};
}

std::string upload_response_json(const UploadResponse& response) {
  nlohmann::ordered_json out;
  out["status"] = response.status;
  out["statusText"] = response.status_text;
  // An array of name and value pairs, not an object, so repeated names and their order survive.
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : response.headers) headers.push_back({name, value});
  out["headers"] = std::move(headers);
  out["body"] = response.body;
  // Invalid UTF-8 is replaced; the library's default is to throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Accepts one leading plus: "+7" gives 7, while "", "-1" and "4294967296" give no value.
std::optional<uint32_t> parse_upload_id(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t id = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(c - '0');
    // Tested at each digit, so the id is below 2^32 before the next multiplication and cannot
    // overflow 64 bits.
    if (id > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(id);
}

S3Upload::S3Upload(std::unique_ptr<PreparedUpload> pending) : pending_(std::move(pending)) {}

S3Upload::~S3Upload() {
  // No exchange outlives its upload.
  if (cancel_hook_) cancel_hook_();
}

// Drops a request not yet sent and signals one that is running, without waiting for it to end. A
// second call finds nothing left to do.
void S3Upload::close() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  pending_.reset();
  auto hook = std::exchange(cancel_hook_, nullptr);
  if (hook) hook();
}

// Blocks until the exchange ends. The thread uses this function's locals by reference, so it must
// be joined before they go.
Outcome S3Upload::send(std::vector<uint8_t> body) {
  std::unique_ptr<PreparedUpload> request;
  auto abort = std::make_shared<std::atomic<bool>>(false);
  ExchangeResult result;
  std::thread exchange;
  {
    std::lock_guard lock(mutex_);
    // Tested before pending_, which close also clears; the other way round, a closed upload would
    // be reported as already sent.
    if (cancelled_) return fail(DesktopError::cancelled(std::string(kUploadCancelled)));
    if (!pending_) return fail(DesktopError::failed(std::string(kUploadAlreadySent)));
    request = std::move(pending_);
    // Started and given its cancel hook under the one lock, so a close cannot slip between.
    exchange = std::thread([&result, &request, body = std::move(body), abort]() mutable {
      result = read_s3_upload_response(*request, std::move(body), abort);
    });
    cancel_hook_ = [abort] { abort->store(true); };
  }
  // Joined without the mutex: close needs it to raise the abort flag, and holding it here would
  // make a cancel wait for the transfer.
  exchange.join();
  {
    std::lock_guard lock(mutex_);
    cancel_hook_ = nullptr;  // discarded, not called
  }
  if (result.aborted) return fail(DesktopError::cancelled(std::string(kUploadCancelled)));
  if (!result.response) return fail_with(result.response.error());
  return JsonAnswer{upload_response_json(*result.response)};
}

Outcome prepare_s3_upload(const shell::WebviewRecord& webview, std::string_view url,
                          const shell::Headers& headers, const UploadSettings& settings) {
  if (auto checked = check_presigned_url(url, settings); !checked)
    return fail_with(checked.error());
  // Parsed a second time without a test, since the check above has shown that the URL parses and
  // has a host.
  auto parsed = shell::url::parse_web_url(url);
  auto prepared = std::make_unique<PreparedUpload>();
  http::TlsTrust trust;
  if (!settings.ca_file.empty()) trust.ca_bundle = settings.ca_file;
  auto client = http::Client::create(trust);
  if (!client) return fail_with(client.error());
  prepared->client.emplace(std::move(*client));
  prepared->target = parsed->request_target();
  prepared->host = *parsed->host;
  prepared->headers = headers;  // judged when sent
  prepared->settings = settings;
  uint32_t id = webview.resources->add(std::make_shared<S3Upload>(std::move(prepared)));
  return JsonAnswer{std::to_string(id)};
}

Outcome prepare_s3_upload_command(const shell::WebviewRecord& webview, std::string_view url,
                                  const shell::Headers& headers) {
  return prepare_s3_upload(webview, url, headers, upload_settings_from_environment());
}

Outcome send_s3_upload(const shell::WebviewRecord& webview, RawRequest& request) {
  auto value = text_header(request.headers, kUploadHeader);
  std::optional<uint32_t> id = value ? parse_upload_id(*value) : std::nullopt;
  if (!id) return fail(DesktopError::invalid_args(std::string(kMissingUpload)));
  // This shared pointer keeps the upload alive during send even if the resource list lets go of it
  // meanwhile.
  auto upload = std::dynamic_pointer_cast<S3Upload>(webview.resources->get(*id));
  if (!upload)
    return fail(DesktopError::not_found("The resource id " + std::to_string(*id) + " is invalid."));
  // Refused before send is called, so a wrong kind of body does not use up the prepared request.
  if (!request.is_raw) return fail(DesktopError::invalid_args(std::string(kUploadBinaryBody)));
  return upload->send(std::move(request.body));
}

// The outcome of the close is discarded, so an unknown id gets the same null answer.
Outcome close_s3_upload(const shell::WebviewRecord& webview, uint32_t rid) {
  (void)webview.resources->close(rid);
  return null_answer();
}

}  // namespace plotvane::app
