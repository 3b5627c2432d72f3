// Runs under run_with_keyring.sh: a private session bus with an unlocked keyring.
#include <gtest/gtest.h>

#include <chrono>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/secret_store.h"
#include "support/keyring.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::count_secret_items;
using testing::unique_service;

// The tests call the store directly and through the secret_tool helper, in the session's keyring
// and in sessions made for one test.
TEST(SecretStore, StoresReadsReplacesAndDeletesOneItem) {
  const auto service = unique_service("round_trip");
  auto absent = load_secret(service, "bearer-token");
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->has_value());
  EXPECT_TRUE(delete_secret(service, "bearer-token")) << "deleting nothing is success";

  const std::string values[] = {"first", "  spaced out \t\n",
                                "\xF0\x9F\x98\x80 non-BMP \xE6\xBC\xA2"};
  // Each pass overwrites the value of the pass before, so a count of one shows replacement. Blanks
  // and characters beyond the BMP must survive.
  for (const auto& value : values) {
    auto stored = store_secret(service, "bearer-token", value);
    ASSERT_TRUE(stored) << stored.error().message;
    auto loaded = load_secret(service, "bearer-token");
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, value);
    EXPECT_EQ(count_secret_items(service, "bearer-token"), 1);
  }
  // Another account of the same service is another item.
  ASSERT_TRUE(store_secret(service, "other", "x"));
  ASSERT_TRUE(delete_secret(service, "bearer-token"));
  EXPECT_FALSE(load_secret(service, "bearer-token")->has_value());
  // Deleting one account's secret must not reach the other account under the same service.
  EXPECT_EQ(load_secret(service, "other")->value_or(""), "x");
}

TEST(SecretStore, TwoProcessesSeeEachOthersWrites) {
  const auto service = unique_service("two_processes");
  ChildOptions options;
  options.program = testing::helper("secret_tool");
  options.stdout_mode = StreamMode::pipe;

  options.args = {"persist-token", service, "bearer-token", "from the other process"};
  auto wrote = run(options);
  ASSERT_TRUE(wrote && wrote->status.success())
      << (wrote ? wrote->stdout_text : wrote.error().message());
  // The helper wrote through the token operations and the plain store reads the same text, so both
  // use the same item and add nothing to it.
  EXPECT_EQ(load_secret(service, "bearer-token")->value_or(""), "from the other process");

  // This replaces the item the helper made, so the helper's load below must see the newer value
  // and not its own.
  ASSERT_TRUE(store_secret(service, "bearer-token", "from this process"));
  options.args = {"load", service, "bearer-token"};
  auto read = run(options);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->stdout_text, "from this process");
}

TEST(SecretStore, ASecretThatIsNotUtf8IsABadEncoding) {
  const auto service = unique_service("bad_encoding");
  ChildOptions options;
  options.program = testing::helper("secret_tool");
  // The byte ff cannot occur in UTF-8, so the letters around it do not make the secret readable.
  options.args = {"store-hex", service, "bearer-token", "61ff62"};
  auto wrote = run(options);
  ASSERT_TRUE(wrote && wrote->status.success());
  auto loaded = load_secret(service, "bearer-token");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, SecretError::Kind::bad_encoding);
}

// The helper, run in a session of its own: `setup` prepares that session before it
// looks the secret up. Returns what it printed and how long it took.
std::pair<std::string, std::chrono::milliseconds> load_in_session(const std::string& setup) {
  testing::ScratchDir home;
  ChildOptions options;
  options.program = "sh";
  // The setup text and the lookup run in one shell, so variables exported by the setup reach the
  // helper. The helper's path comes from the environment, which spares quoting it here.
  options.args = {"-c", setup + "; \"$HELPER\" load some.service bearer-token"};
  // No bus address is listed, and the home, runtime and data folders all lie in the scratch
  // folder, so keyring files made by a session go away from the user's own.
  options.environment = std::vector<std::string>{
      "HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + home.path().string(),
      "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin",
      "HELPER=" + testing::helper("secret_tool").string()};
  options.stdout_mode = StreamMode::pipe;
  options.stderr_mode = StreamMode::null;
  const auto start = std::chrono::steady_clock::now();
  auto result = run(options, {}, 60s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // A failed run gives its error text as the output, so the caller's comparison fails and shows
  // the reason.
  if (!result) return {result.error().message(), took};
  return {result->stdout_text, took};
}

TEST(SecretStore, NoSessionBusIsUnavailableAtOnce) {
  // The first setup does nothing and leaves no address at all; the second names an address that
  // asks D-Bus to launch a bus by itself, which must be reported the same way.
  for (const char* setup : {"true", "export DBUS_SESSION_BUS_ADDRESS=autolaunch: DISPLAY=:99"}) {
    auto [output, took] = load_in_session(setup);
    EXPECT_EQ(output, "unavailable: no D-Bus session bus is available\n") << setup;
    EXPECT_LT(took, 5s) << setup;
  }
}

TEST(SecretStore, ALockedOrMissingKeyringIsUnavailableWithoutAPrompt) {
  // First a session that unlocks the keyring and stores a token; then sessions whose
  // daemon was never unlocked, over the same keyring files, and over none at all.
  const std::string daemon_unlocked =
      "printf test | gnome-keyring-daemon --unlock --foreground --components=secrets >/dev/null "
      "2>&1 & ";
  const std::string daemon_locked =
      "gnome-keyring-daemon --start --foreground --components=secrets >/dev/null 2>&1 & ";
  // The commands stand inside single quotes, so $! and $HELPER are expanded by the inner shell and
  // the commands must hold no single quote. They must also end with a semicolon, because the kill
  // follows them directly. The pause gives the daemon time to start.
  const auto session = [](const std::string& daemon, const std::string& commands) {
    return "dbus-run-session -- sh -c '" + daemon + "d=$!; sleep 0.5; " + commands + " kill $d'";
  };
  // A load ends its error with a newline of its own, while the two token commands do not, hence an
  // echo after each of those.
  const std::string locked_commands =
      "\"$HELPER\" load some.service bearer-token; \"$HELPER\" persist-token some.service "
      "bearer-token new; "
      "echo; \"$HELPER\" delete-token some.service bearer-token; echo;";
  // Three sessions run in turn over one data folder: the first stores a token, the second finds it
  // locked, and the third runs after the folder is removed. The final # turns the lookup that
  // load_in_session appends into a comment, so it adds no fifth line.
  auto [output, took] = load_in_session(
      session(daemon_unlocked, "\"$HELPER\" persist-token some.service bearer-token tok;") +
      " && " + session(daemon_locked, locked_commands) + " && rm -rf \"$XDG_DATA_HOME\" && " +
      session(daemon_locked, "\"$HELPER\" persist-token some.service bearer-token new; echo;") +
      " #");
  // The first three lines are the load, persist and delete of the locked session; the fourth is
  // the persist with no keyring files. The first session prints nothing when its store succeeds.
  EXPECT_EQ(output,
            "unavailable: the secret is locked\n"
            "Couldn't access platform secure storage: the default collection is locked\n"
            "Couldn't access platform secure storage: the secret is locked\n"
            "Couldn't access platform secure storage: no default collection\n");
  // The bound is half of the 60 seconds passed to run, so a call left waiting at a prompt would
  // not fit in it.
  EXPECT_LT(took, 30s);
}

}  // namespace
}  // namespace plotvane::platform
