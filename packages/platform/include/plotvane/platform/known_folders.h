// The user's known folders. An environment variable that is unset, empty or not an
// absolute path counts as absent. Without a home folder the home-based folders are
// absent too (std::nullopt); callers word that error themselves.
#pragma once

#include <filesystem>
#include <optional>

namespace plotvane::platform {

// $HOME, else the home folder of the user's password entry.
std::optional<std::filesystem::path> home_dir();
// Roaming application data: $XDG_CONFIG_HOME, else <home>/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();
// Local application data: $XDG_DATA_HOME, else <home>/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();
// Logs: $XDG_STATE_HOME, else <home>/.local/state.
std::optional<std::filesystem::path> log_dir();
// Cache: $XDG_CACHE_HOME, else <home>/.cache.
std::optional<std::filesystem::path> cache_dir();
// Temporary folder: $TMPDIR, else "/tmp". Always present.
std::filesystem::path temp_dir();

}  // namespace plotvane::platform
