// jex_fresh_image OUTPUT: bootstraps an empty document of the current schema in memory and
// writes its database file to OUTPUT. The build embeds that file in the library (see
// fresh_document_image() in storage/schema/database.h).
#include <cstdio>
#include <fstream>

#include "storage/schema/database.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jex_fresh_image OUTPUT\n");
    return 2;
  }
  const std::vector<unsigned char>& image = jex::bootstrap_fresh_document_image();
  if (image.empty()) {
    std::fprintf(stderr, "jex_fresh_image: the fresh bootstrap failed\n");
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "jex_fresh_image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
