// The frame's own failure texts (the entry and the command line helpers) and the texts
// that more than one concern quotes. Each concern keeps a catalogue like this one for its
// own texts.
#pragma once

#include <string>
#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli::messages {

// Piped standard input that is not UTF-8.
CliError stdin_not_utf8();
// `export` of a local drawing without --out.
CliError local_exports_require_out();
// The report of a write to standard output that failed other than by a closed reader
// (it has no kind: the failure is the tool's own output, not the command's).
std::string stdout_write_failed(int os_error);
// "failed to persist temporary file: {}", the text of a refused rename of a drawing's
// temporary file (writing one back, creating one).
std::string persist_failure_text(std::string_view system_text);

}  // namespace plotvane::cli::messages
