// What owns the rows of each document table and whether reading a document reads them. The
// record of changed rows, the check of a changed document, the row merge and the read of
// external files all classify tables from these declarations (tables/declarations.cpp),
// so a table declared there is classified for all of them at once.
#pragma once

#include <string_view>
#include <vector>

namespace jex::tables {

enum class Owned {
  Element,      // a row of one element, named by `key`
  TypedOwner,   // a row of the owner that `owner_type` and `key` name (elements among others)
  Row,          // a row of another table's row, found through that row's database key
  State,        // the document row, dictionary, editor states and charter
  Document,     // the document's other content: layers, blocks, issues, files, ...
  History,      // the version history and the migrations it names
  FileBytes,    // the stored bytes of a file revision: checked as they are streamed
  SearchIndex,  // the search index and the texts it indexes: follows other rows
};

// What reading a whole document (read_document_file) reads of a table.
enum class Read {
  Document,  // read with the document
  Files,     // read with the external files after the document
  Never,
};

struct Owner {
  Owned by;
  // Element: the column holding the element id; TypedOwner: the owner id's column; Row: the
  // column holding the key of the row that owns it.
  std::string_view key;
  // TypedOwner: the column holding the owner's type; Row: the type of the owning row's owner,
  // where the key names rows of more than one table.
  std::string_view owner_type;
  // Element rows that other rows name by their database key: a merge copies them by hand.
  bool keyed_rows = false;
  Read read = Read::Document;
};

inline constexpr Owner element_row(std::string_view key = "element_id") {
  return Owner{Owned::Element, key, {}, false, Read::Document};
}
inline constexpr Owner keyed_element_rows() {
  return Owner{Owned::Element, "element_id", {}, true, Read::Document};
}
inline constexpr Owner owned_by_type() {
  return Owner{Owned::TypedOwner, "owner_id", "owner_type", false, Read::Document};
}
inline constexpr Owner row_owned(std::string_view key, std::string_view owner_type = {}) {
  return Owner{Owned::Row, key, owner_type, false, Read::Document};
}
inline constexpr Owner owned_by(Owned by, Read read = Read::Document) {
  return Owner{by, {}, {}, false, read};
}

// A declared table by name with its owner and read class.
struct OwnedTable {
  std::string_view name;
  Owner owner;
};

// Every table of a current document with its owner, in the order the writer fills them
// (tables/declarations.cpp); the full-text tables name their shadow tables' prefix.
const std::vector<OwnedTable>& owned_tables();

// The declaration of `table`, or null for a table no declaration names (a full-text
// table's shadow tables are its own).
const Owner* owner_of(std::string_view table);

}  // namespace jex::tables
