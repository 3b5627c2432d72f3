// Setup-profile verification: the manifest reader and the ordered checks.
#include "plotvane/runtime/profile.h"

#include <algorithm>
#include <system_error>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/constants.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/messages.h"

namespace plotvane::runtime {

namespace platform = plotvane::platform;
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) {
  return platform::constants::kManifestPathSeparators.find(c) != std::string_view::npos;
}

// Runs of separators count as one and produce no empty component: with '/' as a separator, "a//b/"
// gives "a" and "b". The views point into `text`, which must outlive them.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_separator(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_separator(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The size test comes first so that component[1] exists. Both "C:" and "C:x" match.
bool has_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') ||
          (component[0] >= 'a' && component[0] <= 'z'));
}

// Either letter case is accepted. The fingerprint later becomes a folder name in environment_dir,
// so this test also keeps separators and dots out of that path.
bool is_hex_fingerprint(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// An existing file that is not a folder, links followed.
bool is_existing_non_directory(const fs::path& path) {
  if (!platform::refuse_nul(path)) return false;
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Checks run from text to content: the key must be plain before it is joined, the resolved path
// must lie under the resolved root, and only then is the file hashed.
std::expected<void, RuntimeError> check_listed_file(const fs::path& root,
                                                    const fs::path& canonical_root,
                                                    const std::string& key,
                                                    const std::string& digest) {
  if (!is_plain_relative_path(key))
    return std::unexpected(
        RuntimeError::invalid_profile(std::string(messages::kInvalidManifestPath)));
  // Resolving links first matters: a link inside the profile may point outside it, which the text
  // of the key cannot show.
  auto canonical = platform::canonical_path(join_manifest_path(root, key));
  if (!canonical) return std::unexpected(RuntimeError::of(canonical.error()));
  if (!platform::has_path_prefix(*canonical, canonical_root)) {
    return std::unexpected(RuntimeError::invalid_profile(std::string(messages::kFileEscaped)));
  }
  auto actual = platform::sha256_file(*canonical);
  if (!actual) return std::unexpected(RuntimeError::of(actual.error()));
  // The comparison is exact, so a listed digest must use the same letter case as the text
  // sha256_file returns.
  if (*actual != digest)
    return std::unexpected(RuntimeError::invalid_profile(messages::checksum_failed(key)));
  return {};
}

}  // namespace

std::expected<Manifest, RuntimeError> parse_manifest(std::string_view text) {
  auto manifest = platform::json::read<Manifest>(text);
  if (!manifest) return std::unexpected(RuntimeError::json(std::move(manifest.error().message)));
  return std::move(*manifest);
}

// Accepts only paths that go downward from a base: "a/./b" passes, while "./a", "a/../b", "C:/a"
// and an empty text fail.
bool is_plain_relative_path(std::string_view text) {
  if (text.empty() || is_separator(text.front())) return false;
  auto components = split_components(text);
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string_view c = components[i];
    if (c == ".") {
      if (i == 0) return false;
      continue;  // a "." after the first component is dropped
    }
    if (c == "..") return false;
    if (i == 0 && has_drive_prefix(c)) return false;
  }
  // Guards against a text without components, so an accepted path names something below the base.
  return !components.empty();
}

// Drops "." components but does not reject ".." or a drive prefix, so callers must first have
// passed the text through is_plain_relative_path.
fs::path join_manifest_path(const fs::path& base, std::string_view text) {
  fs::path out = base;
  for (std::string_view c : split_components(text)) {
    if (c != ".") out /= std::string(c);
  }
  return out;
}

// Returns at the first failure. The manifest's own fields are checked before any listed file is
// hashed, so a wrong target or schema is reported ahead of a bad checksum.
std::expected<Manifest, RuntimeError> verify_setup_profile(const fs::path& resource_dir) {
  auto bytes = platform::read_whole_file(resource_dir / "manifest.json");
  if (!bytes)
    return std::unexpected(
        RuntimeError::invalid_profile(messages::profile_missing(bytes.error().message())));

  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::unexpected(manifest.error());

  if (manifest->schema_version != 2 || manifest->target != platform::constants::kTargetTriple) {
    return std::unexpected(
        RuntimeError::invalid_profile(std::string(messages::kIncompatibleProfile)));
  }
  // One shared error for the field checks below; the caller cannot tell from it which field was
  // wrong.
  const auto invalid = RuntimeError::invalid_profile(std::string(messages::kInvalidManifest));
  if (!is_hex_fingerprint(manifest->fingerprint)) return std::unexpected(invalid);
  // The order of the two tests matters: the join is made only for a path already found plain.
  if (!is_plain_relative_path(manifest->executable) ||
      !is_existing_non_directory(join_manifest_path(resource_dir, manifest->executable))) {
    return std::unexpected(invalid);
  }
  if (manifest->files.empty()) return std::unexpected(invalid);
  for (std::string_view required : kRequiredProfileFiles) {
    if (!manifest->files.contains(std::string(required))) return std::unexpected(invalid);
  }

  // The root is resolved like the files, since comparing a resolved file with an unresolved root
  // would fail whenever the root itself is reached through a link.
  auto root = platform::canonical_path(resource_dir);
  if (!root) return std::unexpected(RuntimeError::of(root.error()));
  auto uv = platform::canonical_path(join_manifest_path(resource_dir, manifest->executable));
  if (!uv) return std::unexpected(RuntimeError::of(uv.error()));
  if (!platform::has_path_prefix(*uv, *root))
    return std::unexpected(RuntimeError::invalid_profile(std::string(messages::kUvEscaped)));

  // The uv program is contained but not hashed: it may be re-signed after the manifest
  // was made.
  for (const auto& [key, digest] : manifest->files) {
    // The match is by exact text, so another spelling of the same path, such as one with a doubled
    // separator, is still hashed.
    if (key == manifest->executable) continue;
    if (auto r = check_listed_file(resource_dir, *root, key, digest); !r) {
      return std::unexpected(r.error());
    }
  }
  return std::move(*manifest);
}

}  // namespace plotvane::runtime
