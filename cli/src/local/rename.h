// Renaming a local drawing: its name is the title of charter row 1.
#pragma once

#include <string>

#include "errors/cli_error.h"
#include "local/drawing_store.h"

namespace plotvane::cli {

// The name trimmed of White_Space; empty: "Drawing name cannot be empty"; over 512
// scalars: "Drawing name cannot exceed 512 characters" (invalid arguments). Returns the
// trimmed name.
CliResult<std::string> checked_drawing_name(const std::string& name);

// Upserts charter row 1 with the trimmed name and the time in Unix seconds, then writes
// the drawing back.
CliResult<void> rename_local_drawing(LocalDrawingStore& store, const std::string& name);

}  // namespace plotvane::cli
