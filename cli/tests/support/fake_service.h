// A stand-in for the web service and its download host, on 127.0.0.1 at a free port,
// inside the test process. Every path answers what the test scripted for it (status,
// body, extra headers, a delay, or a connection dropped mid-body) and every request is
// recorded (method, path, headers, raw body) for the test to check.
//
//   FakeService service;
//   service.reply("POST", "/api/cli/v1/drawings/get", {.status = 200, .body = R"({"id":"d1"})"});
//   ... run the client against service.base_url() ...
//   EXPECT_EQ(service.requests().at(0).json(), ...);
//
// Paths without a script answer 404 with a plain-text body. A TLS variant serves https
// with a certificate the test provides.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plotvane::cli::testing {

struct ScriptedReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // Waits this long before answering.
  std::chrono::milliseconds delay{0};
  // Sends the head (with the whole body's length) and this many body bytes, then
  // closes the connection.
  std::optional<std::size_t> drop_after{};
  // Sends the body in pieces of this size with this pause between them.
  std::optional<std::size_t> trickle_chunk{};
  std::chrono::milliseconds trickle_pause{0};

  static ScriptedReply json(int status, const nlohmann::json& body);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;                                         // the raw query string, without "?"
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body{};

  // The value of the first header named `name` (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (throws when it is not JSON).
  nlohmann::json json() const;
};

struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

class FakeService {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  FakeService();                              // http on 127.0.0.1
  explicit FakeService(const TlsFiles& tls);  // https on 127.0.0.1
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" (https for the TLS variant), without a trailing "/".
  std::string base_url() const;
  // base_url() + path.
  std::string url(std::string_view path) const;

  // The same answer to every request of `method` on `path`.
  void reply(const std::string& method, const std::string& path, ScriptedReply reply);
  // Answers in turn; the last one repeats.
  void replies(const std::string& method, const std::string& path,
               std::vector<ScriptedReply> replies);
  // Computed answers.
  void handle(const std::string& method, const std::string& path, Handler handler);
  // A reply on the CLI API: POST "/api/cli/v1/{endpoint}".
  void api(const std::string& endpoint, ScriptedReply reply);
  void api(const std::string& endpoint, std::vector<ScriptedReply> replies);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  void start();
  ScriptedReply answer(const RecordedRequest& request);

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace plotvane::cli::testing
