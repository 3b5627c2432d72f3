// One skill ZIP into place: unpacked into a fresh staging folder beside the skill
// folder, every entry checked (names, links, sizes, the contained path under the
// skill's own top folder), "SKILL.md" required, then swapped in through a backup
// folder so the skill folder is always the old one or the complete new one. Archives
// are outside input: an entry that could leave the staging folder, a link, or more
// than 20 MiB of content (declared or actually written) is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/desktop_error.h"

namespace plotvane::app {

inline constexpr uint64_t kSkillArchiveLimit = 20u << 20;  // 20 MiB

// "plotvane", "plotvane-cli", "jex", compared byte for byte.
bool is_managed_skill(std::string_view name);

// The entry's path with "." and empty components dropped and ".." applied, each kept
// component a valid file name; nullopt when it could escape or names something no
// file may be called.
std::optional<std::vector<std::string>> contained_path(std::string_view name);
bool is_valid_file_name(std::string_view component);

// An entry name as text: UTF-8 when its bytes are, else code page 437.
std::string entry_name_text(std::string_view raw);

Result<void> install_skill_archive(const std::filesystem::path& skills_root,
                                   std::string_view skill_name, std::span<const uint8_t> archive);

}  // namespace plotvane::app
