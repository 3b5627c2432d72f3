// Declarations of the three chunk tables. They share one shape - the owner's id, then
// chunk_index, offset_bytes, size_bytes and data - and differ only in name and owner column
// (storage/chunks/chunks.h describes the layout rules and the checked walk).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "tables/table.h"

namespace jex::tables {

// One chunk row: written from a slice of the payload, read back by the checked walk (`data`
// then points into the stepped row and is valid until the next step).
struct ChunkRow {
  std::int64_t chunk_index = 0;
  std::int64_t offset_bytes = 0;
  std::int64_t size_bytes = 0;
  std::span<const std::uint8_t> data;
};

// A chunk table's name and owner column.
struct ChunkTableName {
  std::string_view table;
  std::string_view owner_column;
};
inline constexpr ChunkTableName kCheckpointDataChunks{"checkpoint_data_chunks", "checkpoint_id"};
inline constexpr ChunkTableName kDeltaChangesetChunks{"delta_changeset_chunks", "delta_id"};
inline constexpr ChunkTableName kExternalFileRevisionChunks{"external_file_revision_chunks",
                                                            "revision_id"};

// Key: the owner's id (the walk selects by it, so it is not in the SELECT list).
const Table<ChunkRow>& checkpoint_data_chunks();
const Table<ChunkRow>& delta_changeset_chunks();
const Table<ChunkRow>& external_file_revision_chunks();

// A BLOB column as a view into the stepped row: any other storage class, NULL included,
// fails with the invalid-column-type text.
Result<std::span<const std::uint8_t>> blob_view(const Row& row, int i);

}  // namespace jex::tables
