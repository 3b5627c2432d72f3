// The steps of copying a plain document into a session's working file (see copy_input in
// document_copy.h), each with the guarantees its comment in plain_copy.cpp gives.
#pragma once

#include <expected>
#include <filesystem>

#include "jex/byte_stream.h"
#include "jex/error.h"
#include "storage/sessions/session_files.h"

namespace jex {

// Buffers of a plain copy, and of decoded bytes on their way into a working file (small
// enough to stay in the processor's cache between the decoder, the buffer and the write).
inline constexpr std::size_t kReadCopySize = 8388608;
inline constexpr std::size_t kDecodeCopySize = 262144;

// Copies `in` to its end into `out`.
stream::IoResult copy_plain(stream::Source& in, stream::Writer& out);

// Copies the document's "-wal" beside the working file, when it has one.
std::expected<void, JexError> copy_wal_companion(const std::filesystem::path& input,
                                                 const std::filesystem::path& working);

// The working file as one committed state through SQLite's online backup; false (nothing
// copied, the working file empty) where SQLite cannot open the source read-only.
std::expected<bool, JexError> backup_plain(const std::filesystem::path& input,
                                           const std::filesystem::path& working);

// The file and its hot journal copied under SQLite's shared lock; false where the document
// has no journal.
std::expected<bool, JexError> copy_with_journal(const std::filesystem::path& input,
                                                const SessionTempFile& working);

}  // namespace jex
