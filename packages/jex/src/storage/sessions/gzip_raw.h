// What the gzip decoder and the writers share over zlib: the window bits of raw deflate
// (the gzip container is read and written by the codec itself) and the codec's failure.
#pragma once

#include <string>
#include <utility>

#include "jex/byte_stream.h"

namespace jex::gzip {

inline constexpr int kRawWindowBits = -15;

inline JexError codec(std::string text) {
  return JexError::stream(stream::FailureKind::Codec, std::move(text));
}

}  // namespace jex::gzip
