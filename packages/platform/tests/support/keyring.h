// Helpers for tests that run under run_with_keyring.sh against a real Secret Service.
#pragma once

#include <string>

namespace plotvane::platform::testing {

// How many items the store holds for (service, account), locked ones included.
int count_secret_items(const std::string& service, const std::string& account);

// A service name of this test alone, so that tests sharing one keyring stay apart.
std::string unique_service(const std::string& test_name);

}  // namespace plotvane::platform::testing
