// Declarations of the document-level tables (root row, editor states, dictionary) and the
// structure tables (containers and their shared display properties, blocks, instances,
// collections and their metadata).
#pragma once

#include <string>
#include <utility>

#include "jex/model/document.h"
#include "tables/table.h"

namespace jex::tables {

// The root's row; `id` is the empty text when the root has none (read by hand).
const Table<ExportedDataState>& document_row();
// The one row of each editor state (id is the literal 1, not selected); the local state's
// heads are read by hand.
const Table<JexGlobalState>& global_state();
const Table<JexLocalState>& local_state();
using DictionaryEntry = std::pair<std::string, std::string>;
const Table<DictionaryEntry>& dictionary();

// Shared display properties of layers, groups and regions: key id.
const Table<JexStackBase>& stack_properties();
const Table<JexLayer>& layers();
const Table<JexGroup>& groups();
const Table<JexRegion>& regions();

const Table<JexBlock>& blocks();
// Metadata of a block or collection: keys owner_type and owner_id.
struct MetadataRow {
  JexBlockMetadata metadata;
  std::optional<Bytes> thumbnail;
};
const Table<MetadataRow>& block_metadata();
// The duplication columns are read by hand (substitutes).
const Table<JexBlockInstance>& block_instances();
// Overrides of one instance: key instance_id.
const Table<StringValueEntry>& instance_overrides();
const Table<JexBlockCollection>& block_collections();
// Entries of one collection: key collection_id.
const Table<BlockCollectionEntry>& collection_entries();

}  // namespace jex::tables
