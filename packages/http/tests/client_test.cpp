// The HTTP client against a loopback server: what goes on the wire, how bodies are
// bounded, and that the secret never comes back in a text.
#include "plotvane/http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "plotvane/http/status.h"
#include "plotvane/http/url.h"

namespace plotvane::http {
namespace {

class Loopback {
 public:
  explicit Loopback(std::function<void(httplib::Server&)> routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Loopback() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, SendsHttp11WithoutCompressionAndFollowsNoRedirect) {
  httplib::Headers seen;
  std::string version;
  Loopback server([&](httplib::Server& s) {
    s.Get("/moved", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req.headers;
      version = req.version;
      res.status = 302;
      res.set_header("Location", "/elsewhere");
    });
  });
  auto client = Client::create({});
  ASSERT_TRUE(client) << client.error();
  Request request;
  request.url = server.url("/moved");
  const Result result = client->perform(request, {});
  EXPECT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.redirect_url, server.url("/elsewhere"));
  EXPECT_EQ(version, "HTTP/1.1");
  EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
}

TEST(HttpClient, StopsABodyPastItsBound) {
  Loopback server([](httplib::Server& s) {
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100'000, 'x'), "text/plain");
    });
  });
  auto client = Client::create({});
  ASSERT_TRUE(client);
  struct Case {
    std::size_t limit;
    bool too_large;
  };
  for (const Case c : {Case{1000, true}, Case{100'000, false}}) {
    std::string body;
    bool too_large = false;
    Handlers handlers;
    handlers.body = collect_bounded(body, c.limit, &too_large);
    Request request;
    request.url = server.url("/big");
    const Result result = client->perform(request, handlers);
    EXPECT_EQ(too_large, c.too_large) << c.limit;
    EXPECT_EQ(result.stopped, c.too_large) << c.limit;
    EXPECT_LE(body.size(), c.limit);
    if (!c.too_large) {
      EXPECT_EQ(body.size(), 100'000u);
    }
  }
}

// Heads over libcurl's bounds fail the transfer; the text names the headers, whether one
// line is over the line limit (libcurl itself says "Out of memory" there) or all of them
// over the total limit. A body that is merely large is no such failure.
TEST(HttpClient, NamesResponseHeadersOverTheLimit) {
  Loopback server([](httplib::Server& s) {
    s.Get("/line", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Big", std::string(1 << 20, 'a'));
      res.set_content("ok", "text/plain");
    });
    s.Get("/many", [](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 400; ++i)
        res.set_header("X-H" + std::to_string(i), std::string(1000, 'b'));
      res.set_content("ok", "text/plain");
    });
    s.Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'c'), "text/plain");
    });
  });
  auto client = Client::create({});
  ASSERT_TRUE(client);
  struct Case {
    std::string path;
    std::string failure_prefix;  // empty: the transfer succeeds
  };
  const std::vector<Case> cases = {
      {"/line", "Too large response headers: a header line > 102400 bytes"},
      {"/many", "Too large response headers: "},
      {"/body", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Request request;
    request.url = server.url(c.path);
    const Result result = client->perform(request, {});
    EXPECT_EQ(result.ok, c.failure_prefix.empty()) << result.failure;
    EXPECT_TRUE(result.failure.starts_with(c.failure_prefix)) << result.failure;
  }
}

TEST(HttpClient, RemovesTheSecretFromItsFailureTexts) {
  // libcurl names the host it could not resolve; a token that ends up in the address
  // must not come back.
  auto client = Client::create({}, "sekret-token");
  ASSERT_TRUE(client);
  Request request;
  request.url = "http://sekret-token.invalid/";
  request.connect_timeout = std::chrono::milliseconds(2000);
  const Result result = client->perform(request, {});
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.failure.find("sekret-token"), std::string::npos) << result.failure;
  EXPECT_NE(result.failure.find("***"), std::string::npos) << result.failure;
}

TEST(HttpText, RedactsEveryOccurrenceAndKnowsTheReasonPhrases) {
  EXPECT_EQ(redact("a sekret-1 b sekret-1", "sekret-1"), "a *** b ***");
  EXPECT_EQ(redact("sekret-1sekret-1", "sekret-1"), "******");
  // Too short to look for: every "t" would go.
  EXPECT_EQ(redact("a tok to the t", "t"), "a tok to the t");
  EXPECT_EQ(redact("nothing", ""), "nothing");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(425), "425 Too Early");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(HttpUrl, ReadsSchemeAndHostAndRefusesWhatIsNoUrl) {
  auto parts = parse_url("HTTPS://Example.com:8443/a?b");
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Example.com");
  auto v6 = parse_url("http://[::1]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "[::1]");
  auto refused = parse_url("not a url");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HttpError::Kind::invalid_url);
}

}  // namespace
}  // namespace plotvane::http
