// Test helper: reaches the secret store from a second process.
//   secret_tool store-hex <service> <account> <hex bytes>   raw bytes, bypassing UTF-8 checks
//   secret_tool load <service> <account>                     prints the secret, "absent", or
//                                                            "<kind>: <message>"
//   secret_tool persist-token <service> <account> <text>     through the bearer-token operation
//   secret_tool delete-token <service> <account>             through the bearer-token operation
// The token operations print their error text and exit 1 on failure.
#include <libsecret/secret.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "plotvane/platform/credentials.h"
#include "plotvane/platform/secret_store.h"

using namespace plotvane::platform;

namespace {
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string_view command = argv[1];
  if (command == "store-hex" && argc == 5) {
    const std::string bytes = from_hex(argv[4]);
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), argv[2]);
    g_hash_table_insert(attrs, const_cast<char*>("account"), argv[3]);
    const bool ok = secret_password_storev_binary_sync(
        secret_schema(), attrs, SECRET_COLLECTION_DEFAULT, "test", value, nullptr, &error);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (!ok) {
      std::fprintf(stderr, "%s\n", error->message);
      return 1;
    }
    return 0;
  }
  if (command == "load") {
    auto secret = load_secret(argv[2], argv[3]);
    if (!secret) {
      const char* kinds[] = {"unavailable", "bad-encoding", "failure"};
      std::printf("%s: %s\n", kinds[static_cast<int>(secret.error().kind)],
                  secret.error().message.c_str());
      return 1;
    }
    std::printf("%s", secret->has_value() ? (*secret)->c_str() : "absent");
    return 0;
  }
  if (command == "persist-token" && argc == 5) {
    auto r = persist_bearer_token(argv[2], argv[3], argv[4]);
    if (!r) {
      std::printf("%s", r.error().message.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "delete-token") {
    auto r = delete_bearer_token(argv[2], argv[3]);
    if (!r) {
      std::printf("%s", r.error().message.c_str());
      return 1;
    }
    return 0;
  }
  return 2;
}
