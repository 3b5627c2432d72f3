#include "tables/table.h"

#include <sqlite3.h>

namespace jex::tables {

void bind_packed(Statement& stmt, int index, const Bytes& packed) {
  // A zero-length BLOB, not NULL, for an empty list (a null pointer would bind NULL).
  static const std::uint8_t empty = 0;
  sqlite3_bind_blob(stmt.get(), index, packed.empty() ? &empty : packed.data(),
                    static_cast<int>(packed.size()), SQLITE_TRANSIENT);
}

}  // namespace jex::tables
