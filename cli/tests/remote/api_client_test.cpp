// The service client against the fake service: URLs, headers and body bytes on the
// wire, and the mapping of every status and transport failure to kind and text.
#include "remote/api_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "remote/remote_messages.h"
#include "support/fake_service.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// Drives api_request against a scripted local service and compares what went over the wire and
// what came back as a value or CliError. Each test scripts a reply for an endpoint, creates an
// ApiClient from the service's base URL and a token, sends one JSON body and inspects the answer
// or the recorded requests. Expected texts are functions of the URL, because the service's address
// is known only once it runs. Limits and time-outs are lowered through ClientSettings, so that
// small replies and short delays are enough to reach them.
struct StatusCase {
  const char* name;
  std::string endpoint;
  ScriptedReply reply;
  CliError::Kind kind;
  int exit_code;
  // The expected text, given the request URL.
  std::function<std::string(const std::string& url)> text;
};

TEST(ApiClient, MapsEveryUnsuccessfulAnswerToItsKindAndText) {
  // The server's own text is used when "error" is a string or an object with a "message"; the
  // status and URL are then appended. An error object without a message, such as {"code": 7},
  // falls back to the general backend sentence.
  const std::vector<StatusCase> cases = {
      {"404 HTML page",
       "drawings/get",
       {.status = 404, .body = "<html>gone</html>", .content_type = "text/html"},
       CliError::Kind::General,
       1,
       [](const std::string& url) { return messages::endpoint_unavailable(url); }},
      {"404 with error string", "drawings/get",
       ScriptedReply::json(404, {{"error", "Drawing not found"}}), CliError::Kind::NotFound, 3,
       [](const std::string& url) {
         return "Drawing not found (HTTP 404 Not Found at " + url + ")";
       }},
      {"422 with error object", "issues/create",
       ScriptedReply::json(422, {{"error", {{"message", "Title too long"}}}}),
       CliError::Kind::InvalidArgs, 4,
       [](const std::string& url) {
         return "Title too long (HTTP 422 Unprocessable Entity at " + url + ")";
       }},
      {"400 with error string", "issues/create", ScriptedReply::json(400, {{"error", "bad"}}),
       CliError::Kind::InvalidArgs, 4,
       [](const std::string& url) { return "bad (HTTP 400 Bad Request at " + url + ")"; }},
      {"500 top-level message ignored", "drawings/get",
       ScriptedReply::json(500, {{"message", "boom"}}), CliError::Kind::General, 1,
       [](const std::string& url) {
         // Only "error" supplies text: "boom" sits in a top-level "message" and must not show up.
         return "The backend could not complete this operation (HTTP 500 Internal Server Error "
                "at " +
                url + ")";
       }},
      {"403 on sqlite/run", "sqlite/run", ScriptedReply::json(403, {{"error", {{"code", 7}}}}),
       CliError::Kind::General, 1,
       [](const std::string& url) {
         // The same 403 reply on drawings/get gives just the general sentence, so the cloud
         // execution hint depends on the endpoint as well as the status.
         return "Cloud execution is unavailable for this account or drawing. The backend could not "
                "complete "
                "this operation (HTTP 403 Forbidden at " +
                url + ")";
       }},
      {"403 on drawings/get", "drawings/get", ScriptedReply::json(403, {{"error", {{"code", 7}}}}),
       CliError::Kind::General, 1,
       [](const std::string& url) {
         return "The backend could not complete this operation (HTTP 403 Forbidden at " + url + ")";
       }},
      {"401 on drawings/get", "drawings/get", ScriptedReply::json(401, {{"error", "expired"}}),
       CliError::Kind::Auth, 2,
       [](const std::string&) {
         // A 401 drops both the server's "expired" and the URL, and its wording is picked by
         // endpoint: remote drawing here, cloud execution for python/run.
         return std::string(
             "Sign in to Plotvane to access the remote drawing. The session is missing or "
             "expired.");
       }},
      {"401 on python/run",
       "python/run",
       {.status = 401, .body = "not json"},
       CliError::Kind::Auth,
       2,
       [](const std::string&) {
         // The body is not JSON, yet the result is still Auth with exit code 2: for a 401 the
         // status decides, and a parse error must not take its place.
         return std::string(
             "Sign in to Plotvane to use cloud execution. The session is missing or expired.");
       }},
      {"599 unknown status", "drawings/list", ScriptedReply::json(599, json::object()),
       CliError::Kind::General, 1,
       [](const std::string& url) {
         // A status without a known reason phrase prints a placeholder where the phrase would
         // stand.
         return "The backend could not complete this operation (HTTP 599 <unknown status code> "
                "at " +
                url + ")";
       }},
      {"200 with an empty body",
       "drawings/list",
       {.status = 200, .body = ""},
       CliError::Kind::General,
       1,
       [](const std::string& url) {
         // A 200 alone is not success. The empty body fails to parse at its first column, and the
         // parser's own message is passed on in the text.
         return "Invalid JSON response from " + url +
                " (HTTP 200 OK): parse error at line 1, column 1: syntax error while parsing value "
                "- unexpected "
                "end of input; expected '[', '{', or a literal";
       }},
  };
  FakeService service;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases script the same endpoint, so the reply set here has to replace the one from an
    // earlier pass.
    service.api(c.endpoint, c.reply);
    auto client = ApiClient::create(service.base_url(), "tok");
    ASSERT_TRUE(client);
    auto answer = api_request(*client, c.endpoint, json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), c.kind);
    EXPECT_EQ(answer.error().exit_code(), c.exit_code);
    // Compares message() rather than display(), with the URL rebuilt from the running service
    // because its port is not fixed in the table.
    EXPECT_EQ(answer.error().message(), c.text(service.url("/api/cli/v1/" + c.endpoint)));
  }
}

TEST(ApiClient, ReturnsSuccessfulAnswersUnchangedNullIncluded) {
  FakeService service;
  // A JSON null is a valid answer and has to stay distinct from an error, hence the check on the
  // result first and on is_null() after it.
  service.api("drawings/get", ScriptedReply{.status = 200, .body = "null"});
  // 201 counts as success too. The keys arrive as b, a and are dumped as a, b because
  // nlohmann::json keeps object keys sorted by default.
  service.api("drawings/list", ScriptedReply{.status = 201, .body = R"({"b":[1,2],"a":"x"})"});
  auto client = ApiClient::create(service.base_url(), "tok");
  ASSERT_TRUE(client);
  auto null_answer = api_request(*client, "drawings/get", json::object());
  ASSERT_TRUE(null_answer);
  EXPECT_TRUE(null_answer->is_null());
  auto list = api_request(*client, "drawings/list", json::object());
  ASSERT_TRUE(list);
  EXPECT_EQ(list->dump(), R"({"a":"x","b":[1,2]})");
}

TEST(ApiClient, SendsCompactSortedBodyWithExactlyTheThreeHeaders) {
  FakeService service;
  service.api("drawings/get", ScriptedReply::json(200, json::object()));
  // The three extra slashes must be gone before the endpoint path is joined on; otherwise the
  // recorded path would not start with a single slash.
  auto client = ApiClient::create(service.base_url() + "///", "secret-token");
  ASSERT_TRUE(client);
  // Keys are given out of order on both levels, and one value is null, so the expected body proves
  // sorting at each depth and that null members are sent rather than dropped.
  json body = {{"drawingId", "d 1"}, {"a", {{"z", 1}, {"b", nullptr}}}};
  ASSERT_TRUE(api_request(*client, "drawings/get", body));

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/cli/v1/drawings/get");
  EXPECT_EQ(request.body, R"({"a":{"b":null,"z":1},"drawingId":"d 1"})");
  EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Headers that an HTTP library may add by itself have to be absent as well.
  EXPECT_FALSE(request.header("User-Agent"));
  EXPECT_FALSE(request.header("Expect"));
  EXPECT_FALSE(request.header("Accept-Encoding"));
  // Sorted so that the comparison does not depend on the order on the wire. Host and
  // Content-Length belong to the transport and come on top of the three the client sets.
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Authorization", "Content-Length",
                                             "Content-Type", "Host"}));
}

TEST(ApiClient, LeavesOutAuthorizationWhenTheTokenIsNoHeaderValue) {
  FakeService service;
  service.api("drawings/get", ScriptedReply::json(401, json::object()));
  // Line feed, carriage return and DEL cannot stand in a header value. A line feed sent as is
  // would end the Authorization line and turn the rest of the token into a new one.
  for (const std::string& token :
       {std::string("abc\ndef"), std::string("abc\rdef"), std::string("a\x7f")}) {
    // Cleared for each token, so that the single request counted below belongs to this pass.
    service.clear_requests();
    auto client = ApiClient::create(service.base_url(), token);
    ASSERT_TRUE(client);
    auto answer = api_request(*client, "drawings/get", json::object());
    ASSERT_FALSE(answer);
    // The request still goes out, just without the header. The service's 401 then leads to the
    // usual sign-in error with exit code 2, not to a separate error about the token.
    EXPECT_EQ(answer.error().exit_code(), 2);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_FALSE(service.requests()[0].header("Authorization"));
  }
  // Tabs and bytes above 0x7F are allowed.
  service.clear_requests();
  // The last two bytes are the UTF-8 form of one accented letter and must arrive unaltered. The
  // service still answers 401, so the result is discarded and only the recorded header counts.
  auto client = ApiClient::create(service.base_url(), "a\tb\xc3\xa9");
  ASSERT_TRUE(client);
  (void)api_request(*client, "drawings/get", json::object());
  EXPECT_EQ(service.requests().at(0).header("Authorization"), "Bearer a\tb\xc3\xa9");
}

TEST(ApiClient, RefusesUnusableAddressesBeforeSending) {
  const std::string tail =
      ". Check your connection to the Plotvane API or the configured --api-url.";
  struct Case {
    std::string base;
    std::string cause;
  };
  // Each cause names the rule that was broken: plain http to a host that is not loopback, a scheme
  // other than http or https even on loopback, and text that has no scheme at all.
  const std::vector<Case> cases = {
      {"http://example.invalid", "plain http is only allowed to a loopback address"},
      {"http://10.0.0.1:8080/", "plain http is only allowed to a loopback address"},
      {"ftp://127.0.0.1",
       "scheme \"ftp\" is not allowed (only https, and plain http to a loopback address)"},
      {"not a url", "Bad scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Creation succeeds even for an unusable address; the refusal comes from the request, where it
    // can name the full URL.
    auto client = ApiClient::create(c.base, "tok");
    ASSERT_TRUE(client);
    auto answer = api_request(*client, "drawings/get", json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), CliError::Kind::General);
    const std::string url = trim_trailing_slashes(c.base) + "/api/cli/v1/drawings/get";
    EXPECT_EQ(answer.error().message(), "Backend request to " + url + " failed: " + c.cause + tail);
  }
}

TEST(ApiClient, ReportsARefusedConnectionWithTheTransportText) {
  int port = 0;
  {
    // Started only to learn a port number. It is destroyed at the end of the block, so the
    // connection below meets a port that was just given up.
    FakeService gone;
    port = gone.port();
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto client = ApiClient::create(base, "tok");
  ASSERT_TRUE(client);
  auto answer = api_request(*client, "drawings/get", json::object());
  ASSERT_FALSE(answer);
  const std::string prefix = "Backend request to " + base + "/api/cli/v1/drawings/get failed: ";
  // The middle of the message is the transport's own wording, so only the fixed start and end are
  // compared.
  EXPECT_TRUE(answer.error().message().starts_with(prefix)) << answer.error().message();
  EXPECT_TRUE(answer.error().message().ends_with("configured --api-url."))
      << answer.error().message();
  EXPECT_EQ(answer.error().exit_code(), 1);
}

TEST(ApiClient, CutsJobPollsAtTheirOwnTimeOutButLetsOtherEndpointsWait) {
  FakeService service;
  // Both endpoints wait the same 600 ms. With the poll limit at 200 ms only jobs/get may be cut
  // off; if the limit applied to the whole client, drawings/get would fail too.
  service.api("jobs/get",
              ScriptedReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(600)});
  service.api("drawings/get",
              ScriptedReply{.status = 200, .body = "{}", .delay = std::chrono::milliseconds(600)});
  ClientSettings settings;
  settings.job_poll_timeout = std::chrono::milliseconds(200);
  auto client = ApiClient::create(service.base_url(), "tok", settings);
  ASSERT_TRUE(client);
  auto poll = api_request(*client, "jobs/get", json::object());
  ASSERT_FALSE(poll);
  // A time-out is worded like other transport failures, without an HTTP status, since no answer
  // arrived in time.
  EXPECT_TRUE(poll.error().message().starts_with(
      "Backend request to " + service.url("/api/cli/v1/jobs/get") + " failed: "));
  EXPECT_TRUE(api_request(*client, "drawings/get", json::object()));
}

TEST(ApiClient, ShowsABodyCutMidwayAsAnInvalidJsonAnswer) {
  FakeService service;
  service.api("drawings/get",
              ScriptedReply{.status = 200, .body = R"({"id":"abcdefgh"})", .drop_after = 5});
  auto client = ApiClient::create(service.base_url(), "tok");
  ASSERT_TRUE(client);
  auto answer = api_request(*client, "drawings/get", json::object());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with(
      "Invalid JSON response from " + service.url("/api/cli/v1/drawings/get") + " (HTTP 200 OK): "))
      << answer.error().message();
}

TEST(ApiClient, RefusesHostileAnswersWithATextNamingTheLimitAndNeverTheToken) {
  const std::string token = "sk-live-0123456789abcdef";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::function<std::string(const std::string& url)> text;
  };
  // Apart from the last two cases, which repeat the token, each reply breaks one limit on its own.
  // The nested body is 2000 bytes, below the 4096 byte limit, so depth is what stops it: 1000
  // levels against 512. The padded array is 5002 bytes of valid JSON, so only its size can be
  // refused.
  const std::vector<Case> cases = {
      {"nested deeper than the limit",
       {.status = 200, .body = std::string(1000, '[') + std::string(1000, ']')},
       [](const std::string& url) {
         return "Invalid JSON response from " + url +
                " (HTTP 200 OK): JSON nested deeper than 512 levels";
       }},
      {"larger than the answer limit",
       {.status = 200, .body = "[" + std::string(5000, ' ') + "]"},
       [](const std::string& url) {
         return "Response from " + url + " is larger than the limit of 4096 bytes";
       }},
      {"a header line over the limit",
       {.status = 200, .body = "{}", .headers = {{"X-Big", std::string(1 << 20, 'a')}}},
       [](const std::string& url) {
         // The value is 1,048,576 bytes long, over the 102,400 allowed for a header line. The text
         // keeps the HTTP 200 and the invalid JSON form although the body "{}" would parse.
         return "Invalid JSON response from " + url +
                " (HTTP 200 OK): Too large response headers: a header line > 102400 bytes";
       }},
      {"token echoed in the error",
       ScriptedReply::json(400, {{"error", "token " + token + " is not valid"}}),
       [](const std::string& url) {
         // The server's message is shown, with the token inside it replaced by three stars.
         return "token *** is not valid (HTTP 400 Bad Request at " + url + ")";
       }},
      {"token echoed in a body that is no JSON",
       {.status = 200, .body = "\"" + token},
       [](const std::string& url) {
         // The body is a quote plus the 24 byte token, so the input ends at column 26. That column
         // counts the real bytes, while the quoted excerpt is already masked; masking therefore
         // has to follow parsing.
         return "Invalid JSON response from " + url +
                " (HTTP 200 OK): parse error at line 1, column 26: syntax error while parsing "
                "value "
                "- invalid string: missing closing quote; last read: '\"***'";
       }},
  };
  FakeService service;
  ClientSettings settings;
  // Lowered from the default so that a reply of about 5 KB is enough to pass it.
  settings.answer_limit = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.api("drawings/get", c.reply);
    auto client = ApiClient::create(service.base_url(), token, settings);
    ASSERT_TRUE(client);
    auto answer = api_request(*client, "drawings/get", json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.text(service.url("/api/cli/v1/drawings/get")));
    // Kept apart from the exact comparison, so the token check still holds if an expected text in
    // the table is changed.
    EXPECT_EQ(answer.error().message().find(token), std::string::npos);
  }
}

TEST(ApiClient, NamesTheDefaultAnswerLimitInMebibytes) {
  // The default is printed as 64 MiB, whereas the 4096 set in the test above appears in bytes.
  EXPECT_EQ(messages::answer_too_large("https://x/a", kAnswerLimit),
            "Response from https://x/a is larger than the limit of 64 MiB");
}

}  // namespace
}  // namespace plotvane::cli
