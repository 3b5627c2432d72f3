// The checked walk over one owner's chunk rows that read_chunks, copy_chunks_to_writer and
// the payload streams share. Besides the byte total it reports how many rows it saw, so
// that a payload stored as one empty chunk can be told from no payload at all.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "storage/chunks/chunks.h"
#include "support/try.h"

namespace jex::chunk_walk {

struct Walked {
  std::uint64_t bytes = 0;
  std::uint64_t rows = 0;
};

using ChunkSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Walks the owner's rows in chunk_index order, checking index, offset and declared size of
// each before handing its bytes to `sink`. The first failing check or sink call ends it.
Result<Walked> walk_checked(sqlite3* db, const ChunkTable& table, std::string_view owner_id,
                            const ChunkSink& sink);

// A ByteWriter failure as an Io error with the writer's text.
inline ChunkSink writer_sink(ByteWriter& writer) {
  return [&writer](std::span<const std::uint8_t> bytes) -> Result<void> {
    JEX_TRY(writer.write_all(bytes));
    return {};
  };
}

}  // namespace jex::chunk_walk
