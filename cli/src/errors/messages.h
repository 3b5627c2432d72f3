// The frame's own failure texts: entry, command line helpers and the placeholders of
// commands that are not built yet. Each concern keeps a catalogue like this one for its
// own texts.
#pragma once

#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli::messages {

// A command whose arm is not built yet.
CliError not_built_yet(std::string_view command);
// Piped standard input that is not UTF-8.
CliError stdin_not_utf8();
// `export` of a local drawing without --out.
CliError local_exports_require_out();

}  // namespace plotvane::cli::messages
