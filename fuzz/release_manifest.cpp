// The bundled skills release: its manifest ("release.json") as a record, and its release
// tags (the fuzz bytes cut at NUL as two tags) parsed and ordered.
#include <cstdlib>

#include "fuzz_input.h"
#include "release_skills/release_version.h"
#include "release_skills/skills_reconcile.h"

namespace {

namespace app = plotvane::app;

void order_tags(std::string_view release, std::string_view installed) {
  (void)app::parse_release_version(release);
  auto there = app::compare_release_versions(release, installed);
  auto back = app::compare_release_versions(installed, release);
  // The order is antisymmetric.
  using Order = app::VersionOrder;
  auto mirrored = there == Order::newer   ? Order::older
                  : there == Order::older ? Order::newer
                                          : there;
  if (back != mirrored) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  auto release = app::parse_release_manifest(input.rest());
  if (release) {
    order_tags(release->tag_name, "v1.0.0");
  } else if (release.error().message().empty()) {
    std::abort();
  }
  auto parts = input.split_nul();
  order_tags(parts[0], parts.size() > 1 ? parts[1] : "");
  return 0;
}
