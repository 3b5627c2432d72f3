// Expanding a download that arrives gzip-compressed, under a cap on the expanded size, with
// the document library's gzip decoder. Only the first gzip member is read; bytes after it
// are ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "jex/byte_stream.h"

namespace plotvane::cli {

inline constexpr std::uint64_t kGunzipLimit = 1ull << 30;  // 1 GiB

// Whether `bytes` begins with the gzip signature 1F 8B.
bool has_gzip_magic(std::string_view bytes);

// Takes the next piece of expanded output.
using ByteSink = std::function<CliResult<void>(std::string_view bytes)>;

// Expands the gzip stream of `source` into `sink` and returns the expanded size. More than
// `limit` bytes is General "Extracted file exceeds 1 GiB" (nothing past the limit reaches
// the sink); a corrupt or truncated stream is Io with the decoder's text; a failure of the
// sink is returned as it is.
CliResult<std::uint64_t> gunzip_stream_limited(jex::stream::Source& source, const ByteSink& sink,
                                               std::uint64_t limit = kGunzipLimit);

// In memory: empty stays empty; fewer than two bytes or no signature come back
// unchanged; otherwise the expanded bytes, with the errors above.
CliResult<std::string> gunzip_limited(std::string_view bytes);

}  // namespace plotvane::cli
