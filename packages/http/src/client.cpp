/*
 * Runs HTTP requests over one reusable libcurl easy handle and turns each outcome into a Result.
 * Creating a client checks that libcurl was bound, registers the secret process-wide and tries out
 * the common settings. Each perform then resets the handle, applies the settings again, adds those
 * of the request and blocks in easy_perform, while the static callbacks forward data to the
 * caller's handlers through a Transfer on the stack. The handle, error buffer and secret belong to
 * one State, so a client can run one request at a time; the list of known secrets is shared by all
 * clients under a mutex.
 */
#include "plotvane/http/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "curl_api.h"

namespace plotvane::http {
namespace {

using detail::curl;

struct HandleDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};

// One header list owned by RAII.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (list_ != nullptr) curl().slist_free_all(list_);
  }
  // libcurl returns null when it can't allocate and leaves the old list as it was, so list_
  // changes only on success and the destructor still frees the earlier lines.
  bool append(const std::string& line) {
    curl_slist* grown = curl().slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What libcurl's callbacks reach during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const Handlers* handlers = nullptr;
  bool stopped = false;
  bool cancelled = false;
  bool body_started = false;
};

long status_of(CURL* handle) {
  long status = 0;
  curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// libcurl takes any return value other than n as a write error and ends the transfer, which is how
// a handler's false becomes a stop. The stopped flag lets the caller tell that from a real
// failure, since ok is false in both cases.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->body_started = true;
  if (!t->handlers->body) return n;
  if (t->handlers->body(status_of(t->handle), std::string_view(data, n))) return n;
  t->stopped = true;
  return 0;
}

// Calls header_line unchecked: perform installs this callback only when that handler is set. The
// same holds for on_upload and on_progress.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->handlers->header_line(std::string_view(data, size * count));
  return size * count;
}

size_t on_upload(char* into, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->handlers->upload(std::span<char>(into, size * count));
}

// A nonzero return makes libcurl abort the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->handlers->cancelled()) return 0;
  t->cancelled = true;
  return 1;
}

struct KnownSecrets {
  std::mutex mutex;
  std::vector<std::string> secrets;
};
KnownSecrets& known_secrets() {
  static KnownSecrets known;
  return known;
}

// Entries stay after their client is gone, so later error texts are still redacted. A secret used
// by several clients is stored once.
void remember_secret(const std::string& secret) {
  if (secret.size() < kMinRedactedSecret) return;
  auto& known = known_secrets();
  std::lock_guard lock(known.mutex);
  if (std::find(known.secrets.begin(), known.secrets.end(), secret) == known.secrets.end())
    known.secrets.push_back(secret);
}

// Never yields 0, which libcurl would read as its default or as no limit.
long milliseconds(std::chrono::milliseconds value) {
  return static_cast<long>(std::max<long long>(1, value.count()));
}

}  // namespace

// Kept on the heap behind a unique_ptr: libcurl holds the address of error_buffer, which must not
// change when the Client is moved.
struct Client::State {
  std::unique_ptr<CURL, HandleDeleter> handle;
  std::array<char, CURL_ERROR_SIZE> error_buffer{};
  std::string secret;

  // easy_setopt is variadic, so nothing converts the value: callers must pass the exact type
  // libcurl reads, hence 1L rather than 1 and the casts to curl_off_t.
  template <typename T>
  bool set(CURLoption option, T value) {
    return curl().easy_setopt(handle.get(), option, value) == CURLE_OK;
  }

  // The settings every request starts from: no signals, HTTP/1.1, no redirects
  // followed, no compressed answers asked for (libcurl sends no Accept-Encoding unless
  // told to), certificates verified.
  bool apply_common(const TlsTrust& trust) {
    bool ok = set(CURLOPT_ERRORBUFFER, error_buffer.data()) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_FOLLOWLOCATION, 0L) && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
              set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (ok && trust.ca_bundle) ok = set(CURLOPT_CAINFO, trust.ca_bundle->c_str());
    return ok;
  }

  // libcurl's detailed text when it wrote one, else the generic text of `code`.
  std::string describe(CURLcode code) const {
    // An empty first byte means libcurl wrote no detail; perform clears it before each request so
    // that an old text can't be reported again.
    const std::string text = error_buffer.front() != '\0' ? std::string(error_buffer.data())
                                                          : curl().easy_strerror(code);
    return redact(text, secret);
  }

  // The text of a transfer that ended with `code`. libcurl reports a header line longer
  // than its bounded line buffer as "Out of memory"; before the first byte of a body that
  // is what it means. The text follows libcurl's own for headers over its total limit.
  std::string describe_failure(CURLcode code, bool body_started) const {
    if (code == CURLE_OUT_OF_MEMORY && !body_started)
      return fmt::format("Too large response headers: a header line > {} bytes",
                         CURL_MAX_HTTP_HEADER);
    return describe(code);
  }

  TlsTrust trust;
};

std::expected<Client, HttpError> Client::create(const TlsTrust& trust, std::string secret) {
  if (!curl().error.empty()) return std::unexpected(HttpError::unavailable(curl().error));
  auto state = std::make_unique<State>();
  state->handle.reset(curl().easy_init());
  if (!state->handle) return std::unexpected(HttpError::setup("no handle"));
  // Must come before the move below, which empties the parameter. The state needs its secret
  // before apply_common, because describe redacts with it.
  remember_secret(secret);
  state->secret = std::move(secret);
  state->trust = trust;
  if (!state->apply_common(trust))
    return std::unexpected(HttpError::setup(state->describe(CURLE_UNKNOWN_OPTION)));
  // set() keeps only success or failure, so CURLE_UNKNOWN_OPTION above stands in as the generic
  // code when the buffer is empty.
  return Client(std::move(state));
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result Client::perform(const Request& request, const Handlers& handlers) {
  // A moved-from Client has no state, so perform must not be called on one.
  State& s = *state_;
  Result result;
  // Each request starts from the common settings; the connections stay.
  curl().easy_reset(s.handle.get());
  s.error_buffer.front() = '\0';
  Transfer transfer{s.handle.get(), &handlers};
  // Both lists are borrowed by libcurl, not copied, and so have to outlive easy_perform.
  HeaderList headers;
  HeaderList connect_to;
  // From here ok carries the first failure forward: later options are skipped and nothing is sent.
  bool ok = s.apply_common(s.trust) && s.set(CURLOPT_URL, request.url.c_str()) &&
            s.set(CURLOPT_PROTOCOLS_STR, request.protocols.c_str()) &&
            s.set(CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str()) &&
            s.set(CURLOPT_WRITEFUNCTION, &on_body) && s.set(CURLOPT_WRITEDATA, &transfer);
  for (const auto& line : request.header_lines) ok = ok && headers.append(line);
  if (ok && headers.get() != nullptr) ok = s.set(CURLOPT_HTTPHEADER, headers.get());
  for (const auto& entry : request.connect_to) ok = ok && connect_to.append(entry);
  if (ok && connect_to.get() != nullptr) ok = s.set(CURLOPT_CONNECT_TO, connect_to.get());
  switch (request.method) {
    case Method::get:
      ok = ok && s.set(CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
      ok = ok && s.set(CURLOPT_POST, 1L) && s.set(CURLOPT_POSTFIELDS, request.body.data()) &&
           s.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      break;
    case Method::put:
      if (handlers.upload) {
        // A streamed PUT, without a content type of its own.
        ok = ok && s.set(CURLOPT_UPLOAD, 1L) &&
             s.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload_size));
      } else {
        // Sent through libcurl's POST path with only the method name replaced. POSTFIELDS does not
        // copy, so the caller's body must stay valid until perform returns.
        ok = ok && s.set(CURLOPT_CUSTOMREQUEST, "PUT") &&
             s.set(CURLOPT_POSTFIELDS, request.body.data()) &&
             s.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
      break;
  }
  if (ok && handlers.upload)
    ok = s.set(CURLOPT_READFUNCTION, &on_upload) && s.set(CURLOPT_READDATA, &transfer);
  if (ok && handlers.header_line)
    ok = s.set(CURLOPT_HEADERFUNCTION, &on_header) && s.set(CURLOPT_HEADERDATA, &transfer);
  if (ok && handlers.cancelled)
    ok = s.set(CURLOPT_NOPROGRESS, 0L) && s.set(CURLOPT_XFERINFOFUNCTION, &on_progress) &&
         s.set(CURLOPT_XFERINFODATA, &transfer);
  if (ok && request.connect_timeout.count() > 0)
    ok = s.set(CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connect_timeout));
  if (ok && request.total_timeout.count() > 0)
    ok = s.set(CURLOPT_TIMEOUT_MS, milliseconds(request.total_timeout));
  // Stalled means under 1 byte per second for the whole period; with 30 s, a transfer that
  // delivers nothing for 30 s is ended.
  if (ok && request.stall_timeout.count() > 0)
    ok = s.set(CURLOPT_LOW_SPEED_LIMIT, 1L) &&
         s.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  if (!ok) {
    result.failure = s.describe(CURLE_UNKNOWN_OPTION);
    return result;
  }

  const CURLcode code = curl().easy_perform(s.handle.get());
  result.ok = code == CURLE_OK;
  result.status = status_of(s.handle.get());
  result.stopped = transfer.stopped;
  result.cancelled = transfer.cancelled;
  if (!result.ok) result.failure = s.describe_failure(code, transfer.body_started);
  // The string belongs to the handle, so it is copied. It stays null for a 3xx answer without a
  // Location, such as a 304.
  char* location = nullptr;
  if (result.status >= 300 && result.status <= 399 &&
      curl().easy_getinfo(s.handle.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location != nullptr)
    result.redirect_url = std::string(location);
  return result;
}

bool is_header_value_safe(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20; the
    // cast lets them pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') continue;
    if (byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

std::string redact(std::string_view text, std::string_view secret) {
  if (secret.size() < kMinRedactedSecret) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Scans left to right without looking again at replaced text: with the secret "abcdefgh", "x
  // abcdefgh y" becomes "x *** y".
  for (;;) {
    const auto at = text.find(secret);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at)).append("***");
    text.remove_prefix(at + secret.size());
  }
  out.append(text);
  return out;
}

std::string redact_known_secrets(std::string_view text) {
  auto& known = known_secrets();
  std::lock_guard lock(known.mutex);
  std::string out(text);
  for (const auto& secret : known.secrets) out = redact(out, secret);
  return out;
}

// The returned handler keeps a reference to `into` and the raw too_large pointer, so both must
// outlive it; too_large may be null.
std::function<bool(long, std::string_view)> collect_bounded(std::string& into, std::size_t limit,
                                                            bool* too_large) {
  return [&into, limit, too_large](long, std::string_view bytes) {
    // Compares with the room left, so the subtraction can't wrap. With limit 10 and 7 bytes held,
    // a piece of 3 is kept, while a piece of 4 is refused whole and the 7 bytes remain.
    if (bytes.size() > limit - std::min(limit, into.size())) {
      if (too_large != nullptr) *too_large = true;
      return false;
    }
    into.append(bytes);
    return true;
  };
}

}  // namespace plotvane::http
