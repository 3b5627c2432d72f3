// The names of the temporary files a write puts beside its target before the rename:
// "{stem}.jex.{number}.tmp" for a target with the jex extension (any case), else
// "{name}.{number}.tmp". The number holds the writer's pid in its high 32 bits, so a later
// write can tell a killed writer's leftover from a live writer's file.
#pragma once

#include <filesystem>

namespace plotvane::app {

// A new temporary name beside `target` for this process (32 random bits below the pid).
std::filesystem::path new_temp_file_name(const std::filesystem::path& target);

// Removes this user's temporary files made for `target` (its names only, beside it) whose
// writer process is gone; no other file is touched (failures ignored). Run before a write
// and at start for known drawings.
void remove_dead_writers_files(const std::filesystem::path& target);

}  // namespace plotvane::app
