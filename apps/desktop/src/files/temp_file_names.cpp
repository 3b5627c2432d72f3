/*
 * Makes the names of temporary files and recognises them again later. Both directions share
 * temp_name_prefix, and the number packed by temp_number is unpacked by temp_file_pid, so a change
 * to the format must be made on both sides or leftovers are no longer found.
 */
#include "files/temp_file_names.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_scope/fs_paths.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/random.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// The pid goes through uint32_t so that no sign bits spread into the upper half. Pid 1234 with low
// bits 7 gives 1234 * 2^32 + 7 = 5299989643271.
std::uint64_t temp_number() {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(platform::current_process_id()))
          << 32) |
         (platform::random_u64() & 0xFFFFFFFFu);
}

// What the names of the temporary files of `target` begin with.
std::string temp_name_prefix(const fs::path& target) {
  // The extension is written in lower case whatever the target has: Plan.JEX gives "Plan.jex.",
  // while notes.txt gives "notes.txt.".
  if (has_jex_extension(target)) return target.stem().native() + ".jex.";
  return target.filename().native() + ".";
}

// The writer's pid of a temporary file "{prefix}{number}.tmp" of one target.
std::optional<long> temp_file_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(prefix.size());
  name.remove_suffix(4);
  if (name.empty() || name.front() < '0' || name.front() > '9') return std::nullopt;
  std::uint64_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  // The digits must fill the whole remainder: "12.99" stops at the dot and is refused, as is a
  // number too large for 64 bits.
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  // Undoes the packing: 5299989643271 >> 32 is 1234. A number below 2^32 gives pid 0, which names
  // no writer, so the file is not matched.
  const auto pid = static_cast<long>(number >> 32);
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

}  // namespace

fs::path new_temp_file_name(const fs::path& target) {
  fs::path temp = target;
  temp.replace_filename(temp_name_prefix(target) + std::to_string(temp_number()) + ".tmp");
  return temp;
}

void remove_dead_writers_files(const fs::path& target) {
  const std::string prefix = temp_name_prefix(target);
  // A bare file name has an empty parent path, so the current folder is searched instead.
  const fs::path folder = target.parent_path();
  platform::remove_dead_process_files(
      folder.empty() ? fs::path(".") : folder,
      [&prefix](std::string_view name) { return temp_file_pid(name, prefix); });
}

}  // namespace plotvane::app
