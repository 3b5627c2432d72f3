// The finished form of a document database built in memory: its image taken from the
// connection, read whole first where asked (check_document, on the connection while another
// thread compresses the image, which is already taken and does not change), and given back
// plain or as one gzip member of the document codec's fixed header at its level.
#pragma once

#include <sqlite3.h>

#include "jex/error.h"
#include "jex/model/value.h"

namespace jex {

enum class ImageCheck { None, Read };
enum class ImageForm { Plain, Gzip };

// The image of the main database of `db`. Errors: Sqlite NOMEM where SQLite cannot give the
// image, the check's errors (check_document's, in the reader's words), a failed compression
// as an Io error.
Result<Bytes> finished_image(sqlite3* db, ImageCheck check, ImageForm form);

}  // namespace jex
