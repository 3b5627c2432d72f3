// What the payload readers and the payload streams check beyond the chunk rows: the owner
// row's declared size_bytes and, for checkpoints, a storage key without local bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "jex/error.h"
#include "storage/chunks/chunk_walk.h"
#include "storage/chunks/chunks.h"
#include "storage/messages.h"

namespace jex::payload_checks {

// Where an owner's payload lives in documents without its chunk table.
enum class SingleValueLayout { Checkpoint, Delta, Revision };

// One kind of payload owner and the statements that describe it.
struct PayloadOwner {
  SingleValueLayout layout;
  ChunkTable chunks;
  std::string_view owner_table;
  std::string_view exists_query;             // one row when the owner exists
  JexError (*missing)(std::string_view id);  // the unknown-id message
  std::string_view size_query;               // size_bytes [, storage_key] of the owner
  bool has_storage_key;
  std::string_view legacy_column;  // the single-value payload column of older layouts
  std::string_view legacy_query;
  bool legacy_null_is_empty;
};

inline constexpr PayloadOwner kCheckpoint{
    SingleValueLayout::Checkpoint,
    CHECKPOINT_CHUNKS,
    "checkpoints",
    "SELECT EXISTS(SELECT 1 FROM main.checkpoints WHERE id = ?1)",
    messages::checkpoint_missing,
    "SELECT size_bytes, storage_key FROM main.checkpoints WHERE id = ?1",
    true,
    "data",
    "SELECT data FROM main.checkpoints WHERE id = ?1",
    true};

inline constexpr PayloadOwner kDelta{SingleValueLayout::Delta,
                                     DELTA_CHUNKS,
                                     "deltas",
                                     "SELECT EXISTS(SELECT 1 FROM main.deltas WHERE id = ?1)",
                                     messages::delta_missing,
                                     "SELECT size_bytes FROM main.deltas WHERE id = ?1",
                                     false,
                                     "changeset",
                                     "SELECT changeset FROM main.deltas WHERE id = ?1",
                                     false};

inline constexpr PayloadOwner kRevision{
    SingleValueLayout::Revision,
    REVISION_CHUNKS,
    "external_file_revisions",
    "SELECT 1 FROM main.external_file_revisions WHERE id = ?1",
    messages::revision_missing,
    "SELECT size_bytes FROM main.external_file_revisions WHERE id = ?1",
    false,
    "",
    "",
    true};

struct OwnerSize {
  std::optional<std::int64_t> size_bytes;
  bool has_storage_key = false;
};

// The owner's size_bytes (and whether a storage key is set); InvalidData with the
// unknown-id message when the row is missing.
Result<OwnerSize> read_owner_size(sqlite3* db, const PayloadOwner& owner, std::string_view id);

// Fails when no chunk rows were found while a storage key is set, or when size_bytes is set
// and differs from the bytes walked.
Result<void> check_walked(const PayloadOwner& owner, std::string_view id, const OwnerSize& size,
                          const chunk_walk::Walked& walked);

}  // namespace jex::payload_checks
