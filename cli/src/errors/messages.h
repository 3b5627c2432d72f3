// The frame's own failure texts: the entry and the command line helpers. Each concern
// keeps a catalogue like this one for its own texts.
#pragma once

#include "errors/cli_error.h"

namespace plotvane::cli::messages {

// Piped standard input that is not UTF-8.
CliError stdin_not_utf8();
// `export` of a local drawing without --out.
CliError local_exports_require_out();

}  // namespace plotvane::cli::messages
