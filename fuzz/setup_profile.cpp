// The setup profile's "manifest.json" as the managed runtime reads it (strict record, object
// or array form), the manifest's path rules, and the progress lines the set-up child prints.
#include <cstdlib>

#include "fuzz_input.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/runtime/progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  std::string_view text = input.rest();
  auto manifest = plotvane::runtime::parse_manifest(text);
  if (!manifest && manifest.error().message().empty()) std::abort();
  if (plotvane::runtime::is_plain_relative_path(text)) {
    (void)plotvane::runtime::join_manifest_path("/profile", text);
  }
  (void)plotvane::runtime::parse_setup_progress_line(text);
  if (plotvane::runtime::is_progress_candidate(text)) {
    (void)plotvane::runtime::dependency_progress(text);
  }
  return 0;
}
