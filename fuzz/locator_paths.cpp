// The host-path rules of external-file locators: the fuzz bytes, cut at NUL, are a locator
// kind, a path and (when there is a third part) the owning document's path. Every rule is
// a pure text function that never fails; the locator resolver fails with a message.
#include <cstdlib>

#include "fuzz_input.h"
#include "jex/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  auto parts = input.split_nul();
  const std::string& kind = parts[0];
  const std::string& path = parts.size() > 1 ? parts[1] : parts[0];
  std::optional<std::string_view> owning;
  if (parts.size() > 2) owning = parts[2];

  std::string host = jex::normalize_host_path(path);
  (void)jex::normalize_path_segments(host);
  (void)jex::normalize_path_segments(path);
  (void)jex::get_owning_jex_directory(path);
  auto resolved = jex::resolve_locator_path(kind, path, owning);
  if (!resolved && resolved.error().detail().empty()) std::abort();
  return 0;
}
