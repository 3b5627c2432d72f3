// A skill archive (ZIP) from the release folder, unpacked the way the application installs
// it: into a fresh skills folder per input, removed afterwards. Every entry is checked
// before anything lands; what is refused carries a message. The entry-name rules are fed
// the same bytes as a name.
#include "release_skills/skill_archive.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
namespace app = plotvane::app;

fs::path fuzz_root() {
  static const fs::path root = [] {
    fs::path base =
        fs::temp_directory_path() / ("plotvane-fuzz-skills-" + std::to_string(::getpid()));
    fs::create_directories(base);
    return base;
  }();
  return root;
}

void install(std::string_view bytes) {
  std::string pattern = (fuzz_root() / "skills-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return;
  std::span<const uint8_t> archive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto installed = app::install_skill_archive(pattern, "jex", archive);
  if (!installed && installed.error().message().empty()) std::abort();
  std::error_code ec;
  fs::remove_all(pattern, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  install(input.rest());
  std::string name = app::entry_name_text(input.rest().substr(0, 512));
  if (auto parts = app::contained_path(name)) {
    for (const auto& part : *parts) {
      if (!app::is_valid_file_name(part)) std::abort();
    }
  }
  return 0;
}
