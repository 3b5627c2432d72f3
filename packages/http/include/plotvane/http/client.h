// The one HTTP client of the programs, over libcurl: the CLI's service requests and
// downloads, the desktop's uploads. Every request is HTTP/1.1, asks for no compressed
// answer and follows no redirect (a caller that follows one does it itself, so that it
// can check each address first); server certificates are always verified.
//
// libcurl (with its TLS, SSH, LDAP and Kerberos dependencies) is opened on the first
// Client::create, not by the loader at start: most commands never send a request.
//
// Texts that leave the client (its failure descriptions) never contain the secret it
// was given: the bearer token is replaced by "***" wherever a server or libcurl echoed
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/http/http_error.h"

namespace plotvane::http {

// Server certificates are verified against the system's store; tests trust a CA of
// their own through `ca_bundle`. Nothing turns verification off.
struct TlsTrust {
  std::optional<std::filesystem::path> ca_bundle;
};

enum class Method { get, post, put };

struct Request {
  Method method = Method::get;
  std::string url;
  // Header lines as libcurl takes them: "Name: value", "Name:" removes a header the
  // client would add, "Name;" sends one with an empty value.
  std::vector<std::string> header_lines;
  // The whole body of a POST or PUT (borrowed for the transfer); a PUT whose body
  // Handlers::upload supplies gives its size in `upload_size` instead.
  std::string_view body;
  std::uint64_t upload_size = 0;
  // The schemes the request may use, e.g. "https" or "http,https".
  std::string protocols = "http,https";
  // Zero means no limit of that kind (libcurl's own connect default applies).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // The transfer is abandoned after this long without a byte.
  std::chrono::seconds stall_timeout{0};
  // "host:port:connect-host:connect-port" entries (tests route a name to loopback).
  std::vector<std::string> connect_to;
};

// What a transfer hands back to its caller while it runs. Every member may be empty.
struct Handlers {
  // Each piece of the answer's body, with the answer's status; false stops the
  // transfer (Result::stopped is then set).
  std::function<bool(long status, std::string_view bytes)> body;
  // Each raw header line of every answer head (interim answers included).
  std::function<void(std::string_view line)> header_line;
  // Fills `buffer` with the next bytes of a PUT body; returns how many.
  std::function<std::size_t(std::span<char> buffer)> upload;
  // Polled while the transfer runs; true aborts it (Result::cancelled).
  std::function<bool()> cancelled;
};

struct Result {
  bool ok = false;      // the transfer ended without a failure
  long status = 0;      // the last answer's status; 0 when none came
  std::string failure;  // the client's description of the failure (when !ok), secret removed
  std::optional<std::string> redirect_url;  // the Location of a 3xx answer, resolved
  bool stopped = false;                     // Handlers::body asked to stop
  bool cancelled = false;                   // Handlers::cancelled asked to stop
};

class Client {
 public:
  // A client whose requests share their connections. `secret` (the bearer token, if
  // any) is removed from every text the client returns. Fails with unavailable (the
  // loader's text) or setup (libcurl's) when no client can be made.
  static std::expected<Client, HttpError> create(const TlsTrust& trust, std::string secret = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Runs one request to its end; never throws. The handlers are called on this thread.
  Result perform(const Request& request, const Handlers& handlers);

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether every byte of `value` may stand in a header value: horizontal tab or
// 0x20..0xFF except 0x7F. CR and LF in particular never reach the wire.
bool is_header_value_safe(std::string_view value);

// Secrets shorter than this are not looked for: replacing every "t" of a text would
// make it unreadable, and such a token protects nothing.
inline constexpr std::size_t kMinRedactedSecret = 8;

// `text` with every occurrence of `secret` replaced by "***" (unchanged for a secret
// shorter than kMinRedactedSecret).
std::string redact(std::string_view text, std::string_view secret);

// `text` with every secret a Client of this process was created with replaced by
// "***": the programs pass each error text they print through it, whatever layer the
// text came from.
std::string redact_known_secrets(std::string_view text);

// A body handler that keeps at most `limit` bytes of a body in `into`; a longer body
// stops the transfer and sets `*too_large`.
std::function<bool(long, std::string_view)> collect_bounded(std::string& into, std::size_t limit,
                                                            bool* too_large);

}  // namespace plotvane::http
