// The output mode of one process: JSON envelope, raw value, or human text. Chosen once
// from the global flags; --json wins over --raw.
#pragma once

namespace plotvane::cli {

enum class OutputMode { Human, Raw, Json };

constexpr OutputMode output_mode(bool json, bool raw) {
  return json ? OutputMode::Json : (raw ? OutputMode::Raw : OutputMode::Human);
}

}  // namespace plotvane::cli
