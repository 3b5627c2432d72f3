// Runs under run_with_keyring.sh: the bearer-token operations against a real keyring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/testing/faults.h"
#include "plotvane/platform/utf8.h"
#include "support/keyring.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::unique_service;

constexpr const char* kAccount = "bearer-token";
// The 2560 matches 1280 UTF-16 units of two bytes each: 1280 letters are accepted below and 1281
// are refused with this text.
const std::string kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

TEST(BearerToken, StoresTheTokenExactlyAndReadsItBack) {
  const auto service = unique_service("exact");
  // Blanks around a token and characters beyond ASCII must come back unchanged; only a token made
  // up entirely of blanks is refused.
  for (const std::string token :
       {"abc.def", "  padded token \t", "\xF0\x9F\x98\x80\xE3\x80\x80x"}) {
    ASSERT_TRUE(persist_bearer_token(service, kAccount, token));
    auto loaded = load_bearer_token(service, kAccount);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->value_or("<absent>"), token);
  }
  // Three tokens were stored under the same service and account, so each store must replace the
  // item and not add another.
  EXPECT_EQ(testing::count_secret_items(service, kAccount), 1);
}

TEST(BearerToken, NothingStoredIsAbsentOnLoadAndSuccessOnDelete) {
  const auto service = unique_service("nothing");
  auto loaded = load_bearer_token(service, kAccount);
  ASSERT_TRUE(loaded) << loaded.error();
  // Absence is a successful load holding an empty optional, which keeps it apart from an error.
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(delete_bearer_token(service, kAccount));
  ASSERT_TRUE(persist_bearer_token(service, kAccount, "t"));
  EXPECT_TRUE(delete_bearer_token(service, kAccount));
  EXPECT_FALSE(load_bearer_token(service, kAccount)->has_value());
}

TEST(BearerToken, RefusesBlankAndOverlongTokensAndKeepsTheStoredOne) {
  const auto service = unique_service("refused");
  ASSERT_TRUE(persist_bearer_token(service, kAccount, "kept"));
  std::string non_bmp_exact;  // 639 emoji (1278 units) and two ASCII letters: 1280 units
  // Each emoji is four bytes in UTF-8 but two units in UTF-16, so counting bytes or characters
  // would give a different length from the 1278 units made here.
  for (int i = 0; i < 639; ++i) non_bmp_exact += "\xF0\x9F\x98\x80";
  non_bmp_exact += "ab";
  struct Row {
    std::string token;
    std::optional<std::string> error;
  };
  // The third row is made of blanks outside ASCII, so the blank test must know more than spaces
  // and tabs. In the second emoji row one letter is dropped and an emoji added: 1280 - 1 + 2 is
  // 1281, so the limit is crossed in the middle of a surrogate pair.
  const Row rows[] = {
      {"", "Empty bearer token"},
      {" \t\r\n", "Empty bearer token"},
      {"\xE3\x80\x80\xC2\x85\xC2\xA0", "Empty bearer token"},
      {std::string(1281, 'x'), kTooLong},
      {non_bmp_exact + "\xF0\x9F\x98\x80", kTooLong},  // the last character counts 2
      {non_bmp_exact.substr(0, non_bmp_exact.size() - 1) + "\xF0\x9F\x98\x80",
       kTooLong},  // 1281 units
      {"a\xFF", "Data is not UTF-8 encoded"},
      {std::string(1280, 'x'), std::nullopt},
      {non_bmp_exact, std::nullopt},
  };
  for (const auto& row : rows) {
    auto stored = persist_bearer_token(service, kAccount, row.token);
    if (row.error) {
      ASSERT_FALSE(stored) << row.token.size();
      EXPECT_EQ(stored.error(), *row.error);
      EXPECT_EQ(stored.error().kind, CredentialError::Kind::refused);
      // A refusal must happen before the stored item is touched.
      EXPECT_EQ(load_bearer_token(service, kAccount)->value_or(""), "kept");
    } else {
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(load_bearer_token(service, kAccount)->value_or(""), row.token);
      // The old token is put back so that the next refused row again has something to preserve.
      ASSERT_TRUE(persist_bearer_token(service, kAccount, "kept"));
    }
  }
}

TEST(BearerToken, AStoredSecretThatIsNotUtf8CannotBeLoaded) {
  const auto service = unique_service("not_utf8");
  ChildOptions options;
  options.program = testing::helper("secret_tool");
  // The helper takes the bytes as hex, which lets it store a secret that persist_bearer_token
  // would refuse. The byte d8 needs a continuation byte after it and 00 is not one.
  options.args = {"store-hex", service, kAccount, "00d800ff"};
  auto wrote = run(options);
  ASSERT_TRUE(wrote && wrote->status.success());
  auto loaded = load_bearer_token(service, kAccount);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Data is not UTF-8 encoded");
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::bad_encoding);
  // Deleting does not depend on the secret being readable as text.
  EXPECT_TRUE(delete_bearer_token(service, kAccount));
}

// Each operation with its N-th request to the secret service failed, N = 1, 2, ... until
// one goes through untouched: the failure is reported with the store's texts and the
// stored token is the old one or the new one, whole, in exactly one item.
TEST(BearerToken, FailingTheNthRequestLeavesTheOldTokenOrTheNewOneWhole) {
  using testing::Call;
  const std::string io = os_error_text(EIO);
  const std::string unreachable = "Couldn't access platform secure storage: " + io;
  const std::string failed = "Platform secure storage failure: " + io;
  struct Operation {
    const char* name;
    std::function<std::expected<void, CredentialError>(const std::string&)> run;
    // A failed persist may already have written the new token, so either one is allowed. A failed
    // delete or load must leave the old one, and absence is allowed for none of them.
    std::vector<std::optional<std::string>> may_remain;  // after a failure
    std::optional<std::string> after_success;
  };
  const std::vector<Operation> operations = {
      {"persist",
       [](const std::string& s) { return persist_bearer_token(s, kAccount, "new token"); },
       {"old token", "new token"},
       "new token"},
      {"delete",
       [](const std::string& s) { return delete_bearer_token(s, kAccount); },
       {"old token"},
       std::nullopt},
      {"load",
       [](const std::string& s) -> std::expected<void, CredentialError> {
         // The loaded token is checked here because the shared signature returns only success or
         // an error.
         auto loaded = load_bearer_token(s, kAccount);
         if (!loaded) return std::unexpected(loaded.error());
         EXPECT_EQ(*loaded, "old token");
         return {};
       },
       {"old token"},
       "old token"},
  };
  for (const Operation& op : operations) {
    const auto service = unique_service(std::string("nth-") + op.name);
    long failed_requests = 0;
    // The loop finds the number of requests by itself: if an operation makes three, rounds 1 to 3
    // fail and round 4 meets no fault and ends the loop.
    for (long nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(op.name) + " failing request " + std::to_string(nth));
      // Each round starts from the old token again, since a failed persist may have left the new
      // one.
      ASSERT_TRUE(persist_bearer_token(service, kAccount, "old token"));
      std::expected<void, CredentialError> done;
      long failures = 0;
      {
        // The faults live only in this block, so the checks after it reach the keyring
        // undisturbed; the failure count is taken before they go.
        testing::Faults faults;
        faults.fail(Call::credential, nth, EIO);
        done = op.run(service);
        failures = faults.failures(Call::credential);
      }
      auto stored = load_bearer_token(service, kAccount);
      ASSERT_TRUE(stored) << stored.error();
      // No request was failed, so the operation made fewer than nth of them and must have
      // succeeded.
      if (failures == 0) {
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(*stored, op.after_success);
        EXPECT_EQ(testing::count_secret_items(service, kAccount), op.after_success ? 1 : 0);
        break;
      }
      ++failed_requests;
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error() == unreachable || done.error() == failed) << done.error();
      EXPECT_NE(std::find(op.may_remain.begin(), op.may_remain.end(), *stored), op.may_remain.end())
          << stored->value_or("<absent>");
      EXPECT_EQ(testing::count_secret_items(service, kAccount), 1);
      // This ends the loop if an operation keeps meeting the fault, for instance by retrying
      // without end.
      ASSERT_LT(nth, 20) << "the operation never went through";
    }
    // Connecting and at least one more request were failed in turn.
    EXPECT_GE(failed_requests, 2) << op.name;
  }
}

}  // namespace
}  // namespace plotvane::platform
