// Sign-in state under a private keyring (run through the keyring wrapper): token
// resolution, auth login / logout and the session-restore marker, and the entry the
// desktop application shares with the tool.
#include <gtest/gtest.h>

#include <fstream>

#include "plotvane/platform/credentials.h"
#include "plotvane/platform/product.h"
#include "plotvane/platform/secret_store.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
namespace product = platform::product;
using testing::RemoteCli;
using testing::RemoteRun;
using testing::StdinKind;

// Compared with the whole of stderr, so the tests that use it also show that nothing else, such as
// a warning, was printed.
const std::string kNoToken =
    "Error: Authentication error: No bearer token found. Please login via the Plotvane desktop "
    "app, set "
    "PLOTVANE_TOKEN, or pass --token <TOKEN>.\n";

// Reads the keyring directly, not through the tool, so that a test sees what is really stored. A
// failed read is recorded as a test failure and then looks like an absent token.
std::optional<std::string> stored() {
  auto loaded = platform::load_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount);
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? *loaded : std::nullopt;
}

// A failed ASSERT leaves just this helper, not the calling test, which would then go on without
// the stored token.
void store(const std::string& token) {
  ASSERT_TRUE(
      platform::persist_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount, token));
}

struct SignIn : ::testing::Test {
  RemoteCli cli;
  // A service address that refuses connections: login's status check fails quietly.
  std::vector<std::string> base = {"--api-url", "http://127.0.0.1:9"};

  // The keyring entry is shared by all tests here, so each starts by deleting it. The delete must
  // also succeed when nothing is stored; a fatal failure here skips the test body.
  void SetUp() override {
    ASSERT_TRUE(
        platform::delete_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount));
  }

  RemoteRun run(std::vector<std::string> args, const std::vector<std::string>& env = {},
                StdinKind stdin_kind = StdinKind::Closed, const std::string& input = {}) {
    // The global options go ahead of the subcommand. args is taken by value, so the caller's list
    // stays as it was.
    args.insert(args.begin(), base.begin(), base.end());
    return cli.run(args, env, stdin_kind, input);
  }
};

TEST_F(SignIn, ResolvesFlagThenEnvironmentThenTheStoredToken) {
  // The blanks around the token are deliberate: the flag and the environment value are trimmed,
  // while the stored token is used exactly as it was saved.
  store(" stored token ");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  // A blank flag counts as not given, and so does a blank variable, which leads step by step down
  // to the keyring. The variable is reported as the flag source when --token is absent, and as the
  // environment source when --token is present but blank.
  const std::vector<Case> cases = {
      {{"--token", "  flag-tok \t"},
       {"PLOTVANE_TOKEN=env-tok"},
       R"j({"source":"flag (--token)","token":"flag-tok"})j"},
      {{"--token", "   "},
       {"PLOTVANE_TOKEN= env-tok "},
       R"j({"source":"environment (PLOTVANE_TOKEN)","token":"env-tok"})j"},
      {{}, {"PLOTVANE_TOKEN=env-tok"}, R"j({"source":"flag (--token)","token":"env-tok"})j"},
      {{"--token", " "},
       {"PLOTVANE_TOKEN=  "},
       R"j({"source":"system keyring (com.harvolin.plotvane)","token":" stored token "})j"},
      {{}, {}, R"j({"source":"system keyring (com.harvolin.plotvane)","token":" stored token "})j"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--raw", "auth", "token"});
    const RemoteRun result = run(args, c.env);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out + "\n");
  }
  // Without --raw the command prints the bare token and not its source, again with the stored
  // blanks kept.
  EXPECT_EQ(run({"auth", "token"}).out, " stored token \n");
}

TEST_F(SignIn, IgnoresTheStoredTokenWhileTheMarkerExistsOrWhenItIsBlank) {
  store("stored");
  // Opening a stream does not create folders, so the marker's parent must exist before the file is
  // written.
  fs::create_directories(cli.marker().parent_path());
  std::ofstream(cli.marker()).put('x');
  RemoteRun blocked = run({"auth", "token"});
  EXPECT_EQ(blocked.status, 2);
  EXPECT_EQ(blocked.err, kNoToken);
  fs::remove(cli.marker());
  fs::create_directory(cli.marker());  // anything of that name counts
  EXPECT_EQ(run({"auth", "token"}).status, 2);
  fs::remove(cli.marker());
  // The token is found again once the marker is gone, so the marker hides the stored entry and
  // does not delete it.
  EXPECT_EQ(run({"auth", "token"}).out, "stored\n");
  // Another program may have stored a blank token; it counts as none.
  ASSERT_TRUE(
      platform::store_secret(product::kAppIdentifier, product::kBearerTokenAccount, " \t "));
  EXPECT_EQ(run({"auth", "token"}).err, kNoToken);
}

TEST_F(SignIn, LoginStoresTheTokenAndRemovesTheMarkerLogoutLeavesTheMarker) {
  // The token is saved with its blanks. The warning goes to stderr because the token was given as
  // an argument; stdout carries just the confirmation.
  const RemoteRun login = run({"auth", "login", " tok-1 "});
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out, "Successfully saved authentication token to system keyring.\n");
  EXPECT_EQ(login.err,
            "Warning: a token given on the command line can be read by other programs and stays in "
            "the shell "
            "history; pipe it in with `plotvane auth login -` instead.\n");
  EXPECT_FALSE(fs::exists(cli.marker()));
  EXPECT_EQ(stored(), " tok-1 ");
  EXPECT_EQ(run({"auth", "token"}).out, " tok-1 \n");

  // The service address refuses connections, yet the login succeeds: the failed check shows up in
  // the source text and does not change the exit status. The rest of the connection message is
  // left unchecked.
  const RemoteRun json_login = run({"--json", "auth", "login", "tok-2"});
  EXPECT_EQ(json_login.status, 0);
  EXPECT_TRUE(json_login.out.find(R"("source": "flag (--token) (connection failed: )") !=
              std::string::npos)
      << json_login.out;

  // Logout both deletes the entry and leaves the marker, so a token that is stored later by other
  // means stays unused until the marker goes.
  const RemoteRun logout = run({"auth", "logout"});
  EXPECT_EQ(logout.status, 0) << logout.err;
  EXPECT_EQ(logout.out, "Authentication token removed from system keyring.\n");
  EXPECT_TRUE(fs::exists(cli.marker()));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(run({"auth", "token"}).err, kNoToken);

  // A second logout has nothing to delete but reports success all the same, and the marker stays.
  const RemoteRun again = run({"--json", "auth", "logout"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "{\n  \"success\": true,\n  \"data\": {\n    \"cleared\": true\n  }\n}\n");
  EXPECT_TRUE(fs::exists(cli.marker()));
}

TEST_F(SignIn, AnEmptyTokenIsRefusedAndLeavesTheMarkerSoTheOldTokenIsNotUsed) {
  // An earlier login supplies the token that the refused one must neither replace nor bring back
  // into use.
  ASSERT_EQ(run({"auth", "login", "old"}).status, 0);
  const RemoteRun empty = run({"auth", "login", " \t "});
  EXPECT_EQ(empty.status, 2);
  // Just the end of stderr is compared, which leaves room for output ahead of the error.
  EXPECT_TRUE(empty.err.ends_with("Error: Authentication error: Empty bearer token\n"))
      << empty.err;
  EXPECT_EQ(empty.out, "");
  // The refused login leaves the marker in place while the keyring still holds "old". The user
  // therefore counts as signed out, even though the earlier entry was not removed.
  EXPECT_TRUE(fs::exists(cli.marker()));
  EXPECT_EQ(stored(), "old");
  EXPECT_EQ(run({"auth", "token"}).err, kNoToken);
}

TEST_F(SignIn, LoginReadsTheTokenFromStandardInputWithDash) {
  // Piped input is trimmed, unlike a token given as an argument, because a pipe usually adds a
  // line end. Stderr stays empty, since the token did not appear on the command line.
  const RemoteRun piped = run({"auth", "login", "-"}, {}, StdinKind::Bytes, "  piped-token \n");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(stored(), "piped-token");

  // The entry from the first login must go, or the checks below could not show that the refused
  // logins store nothing.
  ASSERT_TRUE(platform::delete_bearer_token(product::kAppIdentifier, product::kBearerTokenAccount));
  for (const auto kind : {StdinKind::Terminal, StdinKind::Closed}) {
    // Clearing the marker before each run makes its absence afterwards meaningful: this refusal
    // comes before any sign-in state is touched, unlike the one for a blank argument.
    fs::remove(cli.marker());
    const RemoteRun refused = run({"auth", "login", "-"}, {}, kind, "");
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.err,
              "Error: Invalid arguments: auth login - reads the token from standard input, but "
              "none was piped in\n");
    EXPECT_FALSE(fs::exists(cli.marker()));
    EXPECT_EQ(stored(), std::nullopt);
  }
  // Input made up of whitespace is refused with exit code 4, whereas a blank token argument gives
  // the authentication code 2.
  EXPECT_EQ(run({"auth", "login", "-"}, {}, StdinKind::Bytes, " \n ").status, 4);
}

TEST_F(SignIn, DesktopAndToolReadEachOthersEntry) {
  store("from-desktop");  // what the desktop application writes
  EXPECT_EQ(run({"--raw", "auth", "token"}).out,
            R"j({"source":"system keyring (com.harvolin.plotvane)","token":"from-desktop"})j"
            "\n");
  // The other direction: a login by the tool replaces the desktop's entry under the same
  // identifier and account, so one stored token serves both.
  ASSERT_EQ(run({"auth", "login", "from-cli"}).status, 0);
  EXPECT_EQ(stored(), "from-cli");
}

}  // namespace
}  // namespace plotvane::cli
