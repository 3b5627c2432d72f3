// auth status: the session check against the fake service, and its printed forms.
#include <gtest/gtest.h>

#include <cstdlib>

#include "remote/sign_in.h"
#include "support/fake_service.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::RemoteCli;
using testing::ScriptedReply;

// Checks how a session lookup turns into an AuthStatus, its JSON record and the lines the command
// prints. SetUp points HOME and the config folder at a scratch home and removes the token and
// session bus variables before each test, so a token comes only from an argument or from what the
// test sets. Some tests call check_auth_status directly, others run the command through RemoteCli;
// both talk to the same kind of fake service.
struct AuthStatusFixture : ::testing::Test {
  RemoteCli home;  // keeps the check away from the real HOME and keyring
  FakeService service;
  void SetUp() override {
    ::setenv("HOME", home.home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.home() / ".config").c_str(), 1);
    ::unsetenv("PLOTVANE_TOKEN");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
};

TEST_F(AuthStatusFixture, ReportsEachOutcomeInTheRecord) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string token;
    std::string record;
  };
  // A token of 11 bytes previews its first and last four, while one of 10 is hidden entirely. User
  // fields that are not strings, such as the id 5 or a null name, are left out of the record. A
  // 204 with an HTML body still counts as signed in, so success rests on the status and not on a
  // readable body.
  const std::vector<Case> cases = {
      {"user fields",
       ScriptedReply::json(200, {{"user", {{"id", "u1"}, {"email", "e@x"}, {"name", "Ann"}}}}),
       "abcdefghijk",
       R"j({"authenticated":true,"source":"flag (--token)","user_id":"u1","email":"e@x","name":"Ann","token_preview":"abcd...hijk"})j"},
      {"numeric id, ten-byte token",
       ScriptedReply::json(200, {{"user", {{"id", 5}, {"name", nullptr}}}}), "0123456789",
       R"j({"authenticated":true,"source":"flag (--token)","token_preview":"***"})j"},
      {"not JSON", ScriptedReply{.status = 204, .body = "<html>"}, "0123456789",
       R"j({"authenticated":true,"source":"flag (--token)","token_preview":"***"})j"},
      {"401", ScriptedReply::json(401, json::object()), "tok",
       R"j({"authenticated":false,"source":"flag (--token) (server returned HTTP 401 Unauthorized)"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    service.reply("GET", "/session", c.reply);
    // The two extra slashes must not reach the request, whose path is compared with plain
    // "/session".
    const AuthStatus status = check_auth_status(service.base_url() + "//", c.token);
    EXPECT_EQ(record_json(status).dump(), c.record);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/session");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + c.token);
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    // Unlike the API calls, this GET carries no Accept or Content-Type.
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization", "Host"}));
  }
}

TEST_F(AuthStatusFixture, ReportsMissingTokensAndFailedConnectionsWithoutFailing) {
  // Has to run before PLOTVANE_TOKEN is set further down, since without an argument the check
  // falls back to the environment. A token of blanks counts as none.
  EXPECT_EQ(record_json(check_auth_status(service.base_url(), std::nullopt)).dump(),
            R"j({"authenticated":false,"source":"none"})j");
  EXPECT_EQ(record_json(check_auth_status(service.base_url(), "  ")).dump(),
            R"j({"authenticated":false,"source":"none"})j");
  // Failures to connect are not errors to the caller: the status says not authenticated and the
  // cause is put in brackets after the source.
  const AuthStatus refused = check_auth_status("http://127.0.0.1:9", "tok");
  EXPECT_FALSE(refused.authenticated);
  EXPECT_TRUE(refused.source.starts_with("flag (--token) (connection failed: ")) << refused.source;
  const AuthStatus plain = check_auth_status("http://example.com", "tok");
  EXPECT_EQ(plain.source,
            "flag (--token) (connection failed: plain http is only allowed to a loopback address)");
  ::setenv("PLOTVANE_TOKEN", "a\nb", 1);
  // A token that cannot be a header value stops the check before anything is sent, whereas
  // api_request sends its call without the header.
  EXPECT_EQ(check_auth_status(service.base_url(), std::nullopt).source,
            "environment (PLOTVANE_TOKEN) (connection failed: the token is not a valid HTTP header "
            "value)");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AuthStatusFixture, PrintsTheStatusLinesInHumanMode) {
  // The name is missing on purpose: the printed form shows "-" for it, while the JSON record drops
  // the key.
  service.reply("GET", "/session",
                ScriptedReply::json(200, {{"user", {{"id", "u1"}, {"email", "e@x"}}}}));
  const auto signed_in =
      home.run({"--api-url", service.base_url(), "--token", "abcdefghijkl", "auth", "status"});
  EXPECT_EQ(signed_in.status, 0);
  EXPECT_EQ(signed_in.out,
            "Authenticated: Yes\nUser ID: u1\nEmail: e@x\nName: -\nSource: flag (--token)\nToken: "
            "abcd...ijkl\n");
  const auto none = home.run({"--api-url", service.base_url(), "auth", "status"});
  // Being signed out is a valid answer to the question, so the exit status stays 0.
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "Authenticated: No (none)\n");
  const auto json_none = home.run({"--api-url", service.base_url(), "--json", "auth", "status"});
  EXPECT_EQ(json_none.out,
            "{\n  \"success\": true,\n  \"data\": {\n    \"authenticated\": false,\n    "
            "\"source\": \"none\"\n  }\n}\n");
}

}  // namespace
}  // namespace plotvane::cli
