// Document bytes from anyone as an SQLite database image of an older schema version, read
// from memory as document_image.cpp reads one (image_read.h): the legacy normalisation, the
// upgrade steps and the check of the upgraded layout, then the reader on what they made.
// Its seeds are one small document per older version. An upgrade costs ten to twenty times
// a read of a current document (SQLite re-parses and rewrites the whole schema for each
// ALTER TABLE), so these seeds have a target of their own: beside them the current ones
// would get a tenth of the executions.
#include "image_read.h"

// As in document_image.cpp: ASan's fill of new blocks and a 256 MB quarantine cost more than
// the read. A use after free is still caught within the last 16 MB freed.
extern "C" const char* __asan_default_options() {
  return "max_malloc_fill_size=0:quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return plotvane::fuzz::image::read_image(data, size);
}
