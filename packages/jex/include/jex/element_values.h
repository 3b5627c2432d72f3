// What is stored for each element of a document, reduced to one digest per element, so that
// two documents can be compared element by element without reading them into the model.
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_map>

#include "jex/error.h"

namespace jex {

// For each element id of the document open on `db`, a digest (lower-case hexadecimal) of
// every value stored for that element: its `elements` row, the rows of every table the
// library declares as an element's (kind data, points, lines, memberships, bound elements,
// files of docs and models), its path overrides with their indices, its 3D viewer state,
// and the fills and strokes it or its path overrides own with their custom hatch-pattern
// lines. Two elements have equal digests exactly when these rows hold equal values (SQLite's
// storage class and value, column for column; the columns' names count too), compared as a
// set of rows per table. The integer keys the database makes for fills, strokes, hatch lines
// and path overrides are left out: a row that names another by such a key is compared by
// that row's owner and sort order instead, so a document rewritten with other keys compares
// equal. A table the document lacks holds no rows. Only reads the main schema, inside
// whatever transaction the caller has open. Errors: Sqlite.
Result<std::unordered_map<std::string, std::string>> element_value_digests(sqlite3* db);

}  // namespace jex
