// Runs under run_with_keyring.sh. Breaks the process's credential lock on purpose,
// so it lives in a program of its own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "plotvane/platform/credentials.h"
#include "plotvane/platform/testing/faults.h"
#include "support/keyring.h"

namespace plotvane::platform {
namespace {

TEST(CredentialStoreLock, AHolderFailingAbnormallyMakesEveryLaterCallUnavailable) {
  const auto service = testing::unique_service("broken");
  ASSERT_TRUE(persist_bearer_token(service, "bearer-token", "before"));
  {
    testing::Faults faults;
    faults.act(testing::Call::credential, 1,
               [] { throw std::runtime_error("fault inside the lock"); });
    EXPECT_THROW((void)load_bearer_token(service, "bearer-token"), std::runtime_error);
  }
  EXPECT_TRUE(credential_store_lock().is_broken());

  const CredentialError unavailable = load_bearer_token(service, "bearer-token").error();
  EXPECT_EQ(unavailable, "Credential access unavailable");
  EXPECT_EQ(unavailable.kind, CredentialError::Kind::unavailable);
  EXPECT_EQ(persist_bearer_token(service, "bearer-token", "after").error(),
            "Credential access unavailable");
  EXPECT_EQ(delete_bearer_token(service, "bearer-token").error(), "Credential access unavailable");
  // The blank test comes before the lock.
  EXPECT_EQ(persist_bearer_token(service, "bearer-token", " ").error(), "Empty bearer token");
  EXPECT_EQ(testing::count_secret_items(service, "bearer-token"), 1);
}

}  // namespace
}  // namespace plotvane::platform
