// Runs under the keyring wrapper, alone in its program because it breaks the
// process-wide credential lock for good: the token commands through the real
// dispatcher when a worker fails inside the lock, and every call after it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/command_table.h"
#include "ipc/dispatch.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/platform/testing/faults.h"
#include "plotvane/shell/log.h"
#include "running_app.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

// Sends commands as window "main" to an app built with the full command table. home is declared
// before running, so the temporary home exists before the app starts and outlives it on
// destruction.
struct Dispatcher {
  Dispatcher() {
    shell::Builder builder;
    builder.invoke_handler(make_invoke_handler(command_table()));
    running = std::make_unique<RunningApp>(std::move(builder));
  }
  std::string call(std::string name, std::string args = "{}") {
    shell::InvokeRequest request;
    request.cmd = std::move(name);
    request.payload = shell::JsonPayload{std::move(args)};
    request.window = request.webview = "main";
    auto answer = plotvane::testing::invoke_and_wait(running->app(), request);
    if (!answer) return "<no answer>";
    // The prefix keeps a rejection apart from a normal answer with the same JSON. The expected
    // texts below carry no prefix, so each one also requires that the command was not rejected.
    return (answer->kind == shell::IpcAnswer::Kind::rejected ? "rejected:" : "") + answer->json;
  }
  TempHome home;
  std::unique_ptr<RunningApp> running;
};

TEST(CredentialWorker, AFailedWorkerIsAnsweredAndTheBrokenLockAnswersEveryLaterCall) {
  Dispatcher d;
  std::vector<shell::LogRecord> records;
  {
    shell::LogCapture capture;
    {
      // faults lives only for this block, so the later calls meet the broken lock and not the
      // injected failure.
      platform::testing::Faults faults;
      faults.act(platform::testing::Call::credential, 1,
                 [] { throw std::runtime_error("the secret of the failure"); });
      EXPECT_EQ(d.call("store_bearer_token", R"({"token":"abc"})"),
                R"({"success":false,"persisted":false,"error":"Credential worker failed"})");
    }
    records = capture.records();
  }
  // Stops the test here if the lock survived, since each later expectation depends on it being
  // broken.
  ASSERT_TRUE(platform::credential_store_lock().is_broken());
  std::vector<std::string> auth;
  for (const auto& r : records) {
    if (r.target == "native_lib::auth")
      auth.push_back(std::string(shell::level_name(r.level)) + " " + r.message);
    EXPECT_EQ(r.message.find("secret of the failure"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("abc"), std::string::npos) << "the token is never logged";
  }
  // Comparing the whole list also proves that the failure was logged just once under this target.
  EXPECT_EQ(auth, std::vector<std::string>{"ERROR [native-auth] Credential worker failed"});

  // The worker failed after writing its marker and before changing the cache.
  EXPECT_EQ(d.call("get_bearer_token"),
            R"({"success":false,"persisted":true,"error":"Bearer token not found"})");
  EXPECT_EQ(d.call("clear_bearer_token"),
            R"({"success":true,"persisted":false,"error":"Credential access unavailable"})");
  // Success without persistence means that the token is kept in memory, as the last get shows by
  // returning "abc".
  EXPECT_EQ(d.call("store_bearer_token", R"({"token":"abc"})"),
            R"({"success":true,"persisted":false,"error":"Credential access unavailable"})");
  // The JSON escapes decode to a space, an ideographic space and a newline. Such a token counts as
  // empty and must not displace the "abc" stored before it.
  EXPECT_EQ(d.call("store_bearer_token", R"({"token":" \u3000\n"})"),
            R"({"success":false,"persisted":false,"error":"Empty bearer token"})");
  EXPECT_EQ(
      d.call("get_bearer_token"),
      R"({"success":true,"persisted":false,"token":"abc","error":"Credential access unavailable"})");
}

}  // namespace
}  // namespace plotvane::app
