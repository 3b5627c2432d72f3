// The writer's own messages, one function each: the model contents that the tables cannot
// hold without silently dropping data. All are invalid-data errors ("invalid data: {}").
#pragma once

#include <cstdint>
#include <string_view>

#include "jex/error.h"

namespace jex::writer::messages {

// "{what} {id} is listed more than once" (layers, groups, regions, blocks, instances,
// collections, version chains, checkpoints, deltas).
JexError listed_twice(std::string_view what, std::string_view id);
// "{kind} {id} shares its id with a {other} whose display properties differ"
JexError container_id_shared(std::string_view kind, std::string_view id, std::string_view other);
// "{what} {id} has a thumbnail but no metadata to store it with"
JexError thumbnail_without_metadata(std::string_view what, std::string_view id);
// "block instance {id} overrides key {key} more than once"
JexError override_key_twice(std::string_view instance, std::string_view key);
// "block collection {id} lists child {child} more than once"
JexError collection_child_twice(std::string_view collection, std::string_view child);
// "version chains {a} and {b} share schema version {schema} and start version {start}"
JexError chains_share_start(std::string_view first, std::string_view second,
                            std::int64_t schema_version, std::int64_t start_version);
// "{what}s {a} and {b} share version number {number}"
JexError versions_share_number(std::string_view what, std::string_view first,
                               std::string_view second, std::int64_t number);
// "the written version graph would not open: {reason}"
JexError graph_would_not_open(std::string_view reason);

}  // namespace jex::writer::messages
