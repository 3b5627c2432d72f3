// Runs under run_with_keyring.sh: the bearer-token operations against a real keyring.
#include <gtest/gtest.h>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/credentials.h"
#include "plotvane/platform/utf8.h"
#include "support/keyring.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::unique_service;

constexpr const char* kAccount = "bearer-token";
const std::string kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

TEST(BearerToken, StoresTheTokenExactlyAndReadsItBack) {
  const auto service = unique_service("exact");
  for (const std::string token :
       {"abc.def", "  padded token \t", "\xF0\x9F\x98\x80\xE3\x80\x80x"}) {
    ASSERT_TRUE(persist_bearer_token(service, kAccount, token));
    auto loaded = load_bearer_token(service, kAccount);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->value_or("<absent>"), token);
  }
  EXPECT_EQ(testing::count_secret_items(service, kAccount), 1);
}

TEST(BearerToken, NothingStoredIsAbsentOnLoadAndSuccessOnDelete) {
  const auto service = unique_service("nothing");
  auto loaded = load_bearer_token(service, kAccount);
  ASSERT_TRUE(loaded) << loaded.error();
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
  for (int i = 0; i < 639; ++i) non_bmp_exact += "\xF0\x9F\x98\x80";
  non_bmp_exact += "ab";
  struct Row {
    std::string token;
    std::optional<std::string> error;
  };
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
      EXPECT_EQ(load_bearer_token(service, kAccount)->value_or(""), "kept");
    } else {
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(load_bearer_token(service, kAccount)->value_or(""), row.token);
      ASSERT_TRUE(persist_bearer_token(service, kAccount, "kept"));
    }
  }
}

TEST(BearerToken, AStoredSecretThatIsNotUtf8CannotBeLoaded) {
  const auto service = unique_service("not_utf8");
  ChildOptions options;
  options.program = testing::helper("secret_tool");
  options.args = {"store-hex", service, kAccount, "00d800ff"};
  auto wrote = run(options);
  ASSERT_TRUE(wrote && wrote->status.success());
  auto loaded = load_bearer_token(service, kAccount);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Data is not UTF-8 encoded");
  EXPECT_EQ(loaded.error().kind, CredentialError::Kind::bad_encoding);
  EXPECT_TRUE(delete_bearer_token(service, kAccount));
}

}  // namespace
}  // namespace plotvane::platform
