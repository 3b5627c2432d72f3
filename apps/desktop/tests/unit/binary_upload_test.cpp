// Uploads to pre-signed URLs against a TLS server on 127.0.0.1 with a certificate made
// for the test: URL checks, the request as sent, the response as answered, and the
// upload's life from prepare to close.
#include "files/binary_upload.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "running_app.h"

namespace plotvane::app {
namespace {

using plotvane::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kHost = "bucket.s3.amazonaws.com";

// The query carries the signature parameter that the URL check demands. No port is given, so the
// URL stands for 443 whatever port the test server has.
std::string signed_url(std::string_view path) {
  return "https://" + std::string(kHost) + std::string(path) + "?X-Amz-Date=1&X-Amz-Signature=abc";
}

struct Seen {
  std::string method;
  std::string path;
  // A multimap, so that a header sent twice is kept as two values.
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// An HTTPS server for kHost (certificate made here with the openssl tool) that records
// every request.
class UploadServer {
 public:
  // Makes the certificate, sets up the routes, and returns once the server is listening, so a test
  // can connect right away.
  UploadServer() {
    const auto cert = (dir_.path() / "cert.pem").string();
    const auto key = (dir_.path() / "key.pem").string();
    // The wildcard name covers one label before ".s3.amazonaws.com", which kHost fits. The
    // certificate signs itself, so it also serves as the authority file.
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=" +
        std::string(kHost) + " -addext subjectAltName=DNS:*.s3.amazonaws.com," + "DNS:" + kHost +
        " -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
      throw std::runtime_error("openssl could not make a certificate");
    ca_file = cert;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // Shared by the routes. The request is copied, since the server's own object does not outlive
    // the handler, and waiting tests are woken.
    auto record = [this](const httplib::Request& req) {
      Seen seen{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        // tolower is undefined for negative values, so the character goes through unsigned char
        // first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers.emplace(lower, value);
      }
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(seen));
      cv_.notify_all();
    };
    // Repeats one header and sends another with bytes outside ASCII, to show what the answer does
    // with each.
    server_->Put("/ok", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("ETag", "\"abc\"");
      res.set_header("X-Multi", "one");
      res.set_header("X-Multi", "two");
      res.set_header("X-Binary", "caf\xC3\xA9");
      res.set_content("stored", "text/plain");
    });
    server_->Put("/forbidden", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 403;
      res.set_content("<Error>denied</Error>", "application/xml");
    });
    server_->Put("/redirect", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 307;
      // Points at a route that exists, so a client that followed the redirect would leave a second
      // request on record.
      res.set_header("Location", signed_url("/ok"));
    });
    server_->Put("/teapot", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // A status without a standard reason phrase, for which an empty status text is expected.
      res.status = 299;
    });
    server_->Put("/exact", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Exactly the limit, which must pass. The next route sends one byte more, which must not.
      res.set_content(std::string(kUploadResponseLimit, 'a'), "text/plain");
    });
    server_->Put("/over", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(std::string(kUploadResponseLimit + 1, 'a'), "text/plain");
    });
    server_->Put("/invalid-utf8", [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Holds a byte that is never valid, a lead byte followed by "z", and a three-byte sequence
      // cut short at the end.
      res.set_content(std::string("a\xFF\xC3z\xE2\x82"), "text/plain");
    });
    server_->Put("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
      // Records before taking the lock, because record locks the same mutex, which is not
      // recursive.
      record(req);
      std::unique_lock lock(mutex_);
      // Holds the response back until the server is destroyed or 10 seconds pass. The wait gives
      // up the mutex, so other threads can still read the record.
      cv_.wait_for(lock, 10s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    // Binding here, before the thread starts, makes the port known to the constructor. The loop
    // below then waits until the server runs.
    port = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~UploadServer() {
    {
      std::lock_guard lock(mutex_);
      // Set and announced before the server stops, so that a /slow handler still waiting ends at
      // once and does not hold up the join.
      released_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
  }

  UploadSettings settings() const {
    UploadSettings s;
    s.ca_file = ca_file;
    // The connection goes to the test server's port, while the URL keeps its default port and so
    // passes the check.
    s.connect_port = static_cast<uint16_t>(port);
    return s;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Returns false if fewer than `count` requests have arrived after 10 seconds.
  bool wait_for_requests(size_t count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
  }

  std::string ca_file;
  int port = 0;

 private:
  // Declared before the server, so the folder with certificate and key is removed after the server
  // is destroyed.
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  // Guarded by mutex_, like seen_.
  bool released_ = false;
};

// Accepts connections and closes them at once, before any TLS.
class DroppingServer {
 public:
  DroppingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is zero, so the system picks a free one. getsockname reads it back
    // below.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 8) != 0) {
      throw std::runtime_error("no listening socket");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        // Ends the loop on a failed accept, which the shutdown in the destructor causes, or on a
        // connection that comes in once stop_ is set.
        if (client < 0 || stop_) break;
        ++accepted;
        ::close(client);
      }
    });
  }
  ~DroppingServer() {
    // The flag and the shutdown get the thread out of accept. The descriptor is closed after the
    // join, so its number cannot be reused while the thread still holds it.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port = 0;
  std::atomic<int> accepted{0};

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<std::string> header_of(const Seen& seen, const std::string& name) {
  auto it = seen.headers.find(name);
  if (it == seen.headers.end()) return std::nullopt;
  return it->second;
}

// Gives the error's message or the JSON text. An answer of another kind makes std::get throw and
// so fails the test.
std::expected<std::string, std::string> text_of(Outcome outcome) {
  if (!outcome) return std::unexpected(outcome.error().message());
  return std::get<JsonAnswer>(*outcome).text;
}

// Prepares an upload and returns its id, which the command answers in decimal. A refusal throws,
// so a failed setup is not mistaken for a failed send.
uint32_t prepared(const shell::WebviewRecord& webview, const std::string& url,
                  const UploadSettings& settings, const shell::Headers& headers = {}) {
  auto answer = text_of(prepare_s3_upload(webview, url, headers, settings));
  if (!answer) throw std::runtime_error(answer.error());
  return static_cast<uint32_t>(std::stoul(*answer));
}

// Takes the id as text, so that tests can also put malformed values in the header.
RawRequest upload_request(std::string id, std::string_view body = "payload") {
  RawRequest request;
  request.is_raw = true;
  request.body.assign(body.begin(), body.end());
  request.headers = {{"X-Plotvane-Upload", std::move(id)}};
  return request;
}

// Sends through the command as the page would, with the id in the header, and parses the JSON
// answer.
std::expected<nlohmann::json, std::string> send(const shell::WebviewRecord& webview, uint32_t id,
                                                std::string_view body = "payload") {
  auto request = upload_request(std::to_string(id), body);
  auto answer = text_of(send_s3_upload(webview, request));
  if (!answer) return std::unexpected(answer.error());
  return nlohmann::json::parse(*answer);
}

TEST(PresignedUrls, PassOnlyHttpsS3HostsOfTheDomainOnPort443WithASignature) {
  UploadSettings settings;
  struct Case {
    const char* url;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"https://bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", nullptr},
      {"HTTPS://Bucket.S3.AmazonAWS.com/k?X-Amz-Signature=abc", nullptr},
      {"https://bucket.s3.amazonaws.com:443/k?X-Amz-Signature=abc", nullptr},
      {"https://bucket.s3-eu-west-1.amazonaws.com/k?a=1&X-Amz-Signature", nullptr},
      {"https://s3.amazonaws.com/bucket/k?X%2DAmz-Signature=abc", nullptr},
      {"https://bucket.s3.amazonaws.com:8443/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"http://bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://user@bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://user:@bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://:@bucket.s3.amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://bucket.s3express.amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://bucket.s3.evilamazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://bucket.s3.amazonaws.com.example/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://amazonaws.com/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://bucket.s3.amazonaws.com/k?x-amz-signature=abc", kNotPresigned.data()},
      {"https://bucket.s3.amazonaws.com/k#X-Amz-Signature=abc", kNotPresigned.data()},
      {"https://bucket.s3.amazonaws.com/k", kNotPresigned.data()},
      {"https://10.0.0.1/k?X-Amz-Signature=abc", kNotPresigned.data()},
      {"not a url", "relative URL without a base"},
      {"https://bucket.s3.amazonaws.com:70000/k?X-Amz-Signature=abc", "invalid port number"},
  };
  // Scheme and host match without regard to case, but the parameter's name does not. The signature
  // may be empty or have an escaped name, but must be in the query, not the fragment. A user part
  // is refused even when empty. The last two rows fail as URLs, so they carry the parser's
  // message.
  for (const auto& c : cases) {
    auto checked = check_presigned_url(c.url, settings);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.url << ": " << (checked ? "" : checked.error().message());
    } else {
      // A URL wrongly let through shows up as "accepted" in the failure text.
      EXPECT_EQ(checked ? std::string("accepted") : checked.error().message(), c.refusal) << c.url;
    }
  }
  // The configured domain replaces the default one, so the Amazon host is now refused.
  settings.domain = "storage.example";
  EXPECT_TRUE(check_presigned_url("https://b.s3.storage.example/k?X-Amz-Signature=1", settings));
  EXPECT_FALSE(check_presigned_url("https://b.s3.amazonaws.com/k?X-Amz-Signature=1", settings));
}

TEST(PresignedUrls, UploadIdsAreDigitsWithAtMostALeadingPlus) {
  struct Case {
    const char* value;
    // 4294967295 is the largest uint32_t. One more gives no id instead of wrapping round to 0.
    std::optional<uint32_t> id;
  } cases[] = {{"+7", 7},  {"7", 7},   {"007", 7},  {"4294967295", 4294967295u},
               {"7 ", {}}, {" 7", {}}, {"-7", {}},  {"4294967296", {}},
               {"", {}},   {"+", {}},  {"++7", {}}, {"0x7", {}}};
  for (const auto& c : cases) EXPECT_EQ(parse_upload_id(c.value), c.id) << c.value;
}

TEST(Uploads, SendThePutOnceAndAnswerTheFinalResponse) {
  UploadServer server;
  shell::WebviewRecord webview;
  // 2 MiB, large enough that a body cut short or sent in part would show.
  const std::string big(2u << 20, 'b');
  uint32_t id = prepared(
      webview, signed_url("/ok"), server.settings(),
      {{"Content-Type", "application/octet-stream"}, {"x-amz-meta-a", "1"}, {"x-amz-meta-a", "2"}});
  auto answer = send(webview, id, big);
  ASSERT_TRUE(answer) << answer.error();
  // The answer lists headers in lower case and sorted, with both x-multi values kept. X-Binary,
  // whose value is not ASCII, does not appear.
  EXPECT_EQ(answer->dump(),
            nlohmann::json::parse(R"({"status":200,"statusText":"OK","headers":[)"
                                  R"(["content-length","6"],["content-type","text/plain"],)"
                                  R"(["etag","\"abc\""],["keep-alive","timeout=5, max=5"],)"
                                  R"(["x-multi","one"],["x-multi","two"]],"body":"stored"})")
                .dump());
  const auto requests = server.seen();
  ASSERT_EQ(requests.size(), 1u);
  const Seen& seen = requests[0];
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.path, "/ok");
  EXPECT_EQ(seen.body, big) << "the body is sent whole";
  EXPECT_EQ(seen.headers.count("expect"), 0u);
  EXPECT_EQ(seen.headers.count("accept-encoding"), 0u);
  EXPECT_EQ(header_of(seen, "content-type"), "application/octet-stream");
  // Both values under the repeated name must arrive, and in the order they were given.
  auto metas = seen.headers.equal_range("x-amz-meta-a");
  std::vector<std::string> values;
  for (auto it = metas.first; it != metas.second; ++it) values.push_back(it->second);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));

  // Sent once; after a close the id names nothing.
  EXPECT_EQ(send(webview, id).error(), kUploadAlreadySent);
  // Closing answers null both for a live id and, below, for one already closed, so a second close
  // does no harm.
  EXPECT_EQ(text_of(close_s3_upload(webview, id)), "null");
  EXPECT_EQ(send(webview, id).error(), "The resource id " + std::to_string(id) + " is invalid.");
  EXPECT_EQ(text_of(close_s3_upload(webview, id)), "null");
  // Still one: the refused sends above never reached the server.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(Uploads, AnswerEveryStatusAndBoundTheBody) {
  UploadServer server;
  shell::WebviewRecord webview;
  // Folds an answer into status, reason and body length, or gives the error text.
  // "<Error>denied</Error>" has 21 characters, hence "403 Forbidden 21".
  auto status_of = [&](const char* path) {
    auto answer = send(webview, prepared(webview, signed_url(path), server.settings()));
    return answer ? (*answer)["status"].dump() + " " + (*answer)["statusText"].get<std::string>() +
                        " " + std::to_string((*answer)["body"].get<std::string>().size())
                  : answer.error();
  };
  EXPECT_EQ(status_of("/forbidden"), "403 Forbidden 21");
  EXPECT_EQ(status_of("/redirect"), "307 Temporary Redirect 0");
  EXPECT_EQ(status_of("/teapot"), "299  0");
  EXPECT_EQ(status_of("/exact"), "200 OK 65536");
  // A body over the limit fails the whole send and is not cut to fit.
  EXPECT_EQ(status_of("/over"), kUploadTooLarge);
  EXPECT_EQ(status_of("/missing"), "404 Not Found 0");
  auto invalid = send(webview, prepared(webview, signed_url("/invalid-utf8"), server.settings()));
  ASSERT_TRUE(invalid);
  // Each broken sequence becomes one replacement character, and the "z" after the stray lead byte
  // survives.
  EXPECT_EQ((*invalid)["body"], "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
  // The redirect was answered, not followed (the server records only routes it has).
  std::vector<std::string> paths;
  for (const auto& seen : server.seen()) paths.push_back(seen.path);
  // "/missing" is absent because it has no route, and so no handler recorded it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/forbidden", "/redirect", "/teapot", "/exact",
                                             "/over", "/invalid-utf8"}));
}

TEST(Uploads, FailWithoutAResponseAsTransportFailures) {
  UploadServer server;
  shell::WebviewRecord webview;
  // A header name with a blank is taken when prepared and fails the send unsent.
  uint32_t bad_name = prepared(webview, signed_url("/ok"), server.settings(), {{"x bad", "1"}});
  EXPECT_EQ(send(webview, bad_name).error(), kUploadTransportFailed);
  uint32_t bad_value =
      prepared(webview, signed_url("/ok"), server.settings(), {{"x-amz-meta", "a\r\nb: c"}});
  // The value holds a line break that would start a second header, so the send fails and nothing
  // goes out.
  EXPECT_EQ(send(webview, bad_value).error(), kUploadTransportFailed);
  EXPECT_TRUE(server.seen().empty());
  // A failed send uses up the upload as well: trying again gives the already-sent error, not
  // another transport failure.
  EXPECT_EQ(send(webview, bad_name).error(), kUploadAlreadySent);

  // Verification stays on: without the test's certificate authority nothing is sent.
  UploadSettings untrusted = server.settings();
  untrusted.ca_file.clear();
  EXPECT_EQ(send(webview, prepared(webview, signed_url("/ok"), untrusted)).error(),
            kUploadTransportFailed);
  // A certificate for another name.
  UploadSettings other_domain = server.settings();
  // With this domain the URL passes the check when prepared, so the failure comes from the
  // certificate, which names other hosts.
  other_domain.domain = "example.org";
  EXPECT_EQ(send(webview,
                 prepared(webview, "https://b.s3.example.org/ok?X-Amz-Signature=1", other_domain))
                .error(),
            kUploadTransportFailed);
  EXPECT_TRUE(server.seen().empty());

  DroppingServer dropping;
  UploadSettings dropped = server.settings();
  dropped.connect_port = static_cast<uint16_t>(dropping.port);
  EXPECT_EQ(send(webview, prepared(webview, signed_url("/ok"), dropped)).error(),
            kUploadTransportFailed);
  // Shows that a connection was really made and dropped. More than one is allowed.
  EXPECT_GE(dropping.accepted.load(), 1);
}

TEST(Uploads, BelongToTheirWindowAndRejectBadRequests) {
  UploadServer server;
  // Two webviews stand for two windows. An id prepared in one means nothing in the other.
  shell::WebviewRecord main_view, other_view;
  uint32_t id = prepared(main_view, signed_url("/ok"), server.settings());
  auto other = send(other_view, id);
  EXPECT_EQ(other.error(), "The resource id " + std::to_string(id) + " is invalid.");

  // Malformed ids get the same error as a request without the header.
  for (const char* value : {"7 ", "-7", "4294967296", "", "x"}) {
    auto request = upload_request(value);
    EXPECT_EQ(text_of(send_s3_upload(main_view, request)).error(), kMissingUpload) << value;
  }
  RawRequest no_header;
  no_header.is_raw = true;
  EXPECT_EQ(text_of(send_s3_upload(main_view, no_header)).error(), kMissingUpload);
  // The id is valid, written with the plus sign that parsing allows, so the refusal comes from the
  // body not being raw.
  RawRequest json_body = upload_request("+" + std::to_string(id));
  json_body.is_raw = false;
  json_body.json_text = "{}";
  EXPECT_EQ(text_of(send_s3_upload(main_view, json_body)).error(), kUploadBinaryBody);

  // The refused requests above did not use up the upload, so it can still be sent.
  auto sent = send(main_view, id);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["status"], 200);
  EXPECT_EQ(text_of(prepare_s3_upload(main_view, "https://bucket.s3.amazonaws.com/k", {},
                                      server.settings()))
                .error(),
            kNotPresigned);
}

TEST(Uploads, ACloseDuringTheSendCancelsIt) {
  UploadServer server;
  shell::WebviewRecord webview;
  uint32_t id = prepared(webview, signed_url("/slow"), server.settings());
  auto started = std::chrono::steady_clock::now();
  // The send blocks until it is answered or cancelled, so it runs on another thread while this one
  // closes the upload.
  auto sending = std::async(std::launch::async, [&] { return send(webview, id); });
  // Waits until the server has the request. An earlier close could come before the send and would
  // test something else.
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(text_of(close_s3_upload(webview, id)), "null");
  // Five seconds is less than the 10 the handler waits, so a send that ends in time was cancelled
  // and not answered.
  ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sending.get().error(), kUploadCancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  // The close also removed the upload from the window's resources.
  EXPECT_EQ(webview.resources->size(), 0u);
}

TEST(Uploads, AClosedWindowCancelsItsPreparedUploads) {
  UploadServer server;
  shell::WebviewRecord webview;
  uint32_t id = prepared(webview, signed_url("/ok"), server.settings());
  // Holds the upload itself, because after close_all its id could no longer be used to reach it
  // through the command.
  auto upload = std::dynamic_pointer_cast<S3Upload>(webview.resources->get(id));
  webview.resources->close_all();
  // Called on the object directly, to show that closing the window marked the upload as cancelled
  // before any send began.
  EXPECT_EQ(upload->send({}).error(), kUploadCancelled);
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace plotvane::app
