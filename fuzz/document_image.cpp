// Document bytes from anyone as an SQLite database image, read from memory (image_read.h):
// the reader, the open's schema checks and its work budgets on documents of the current
// schema. The older schema versions, whose upgrade costs ten to twenty times a read, are
// fuzzed by document_upgrade.cpp through the same read, so that this target's time goes to
// the reader rather than to SQLite rewriting the schema for each upgrade step.
#include "image_read.h"

// Every read makes and frees many short-lived allocations (SQLite's parser and pages): ASan's
// fill of each new block and its 256 MB quarantine of freed ones cost more page faults than
// the read itself. A use after free is still caught within the last 16 MB freed.
extern "C" const char* __asan_default_options() {
  return "max_malloc_fill_size=0:quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return plotvane::fuzz::image::read_image(data, size);
}
