// Document bytes from anyone, through the library's calls by path, for what only a file
// exercises: telling the form from the first bytes, copying or expanding the file into a
// read copy's working file and opening it there (the checks and upgrades of the open),
// and the working copy (in place, or expanded under the library's or a program's own
// rules). What the reader makes of a database is explored by document_image.cpp, from
// memory and many times faster.
//
// The first byte's bit 0 says whether the rest is stored as it is (plain SQLite, or
// whatever container it already is) or first wrapped in one gzip member; bit 1 opens the
// working copy under a program's rules instead of the library's (the 15-byte plain test, no
// header check, small gzip documents in memory). Each input is the file input.jex of a
// folder of this process, which is also $TMPDIR for the library's working files; the file
// and the companions SQLite may make beside it are removed after each input.
#include "jex/document.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_input.h"
#include "jex/gzip_codec.h"
#include "storage/sessions/document_copy.h"

namespace {

namespace fs = std::filesystem;

template <class R>
void check(const R& result) {
  if (!result && result.error().text().empty()) std::abort();
}

// The calls an outside document goes through by path; errors must carry a message.
void read_document(const fs::path& path, bool program_rules) {
  check(jex::detect_document_form(path));
  check(jex::open_for_read(path));
  jex::WorkingCopyOptions options;
  if (program_rules) {
    options.plain_test = jex::WorkingCopyOptions::PlainTest::Prefix15;
    options.check_header = false;
    options.memory_limit = 64u << 20;
  }
  check(jex::detect_working_copy_form(path, options));
  check(jex::open_working_copy(path, options));
}

bool write_input(const fs::path& path, std::string_view bytes, bool wrap_in_gzip) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written;
  std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size());
  if (wrap_in_gzip) {
    jex::stream::Writer out(fd, 65536);
    written = jex::gzip::write_member(span, out).has_value() && out.flush().has_value();
  } else {
    written = jex::stream::write_all(fd, span).has_value();
  }
  ::close(fd);
  return written;
}

// This process's folder, made once and set as $TMPDIR; removed at exit (never destroyed
// before that).
const fs::path& fuzz_root() {
  static const fs::path* root = [] {
    auto* base = new fs::path(fs::temp_directory_path() /
                              ("plotvane-fuzz-document-" + std::to_string(::getpid())));
    fs::create_directories(*base);
    ::setenv("TMPDIR", base->c_str(), 1);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fuzz_root(), ec);
    });
    return base;
  }();
  return *root;
}

}  // namespace

// As in document_image.cpp: most of a read's cost under ASan is its fill of new blocks and
// the page faults of its 256 MB quarantine. A use after free is still caught within the last
// 16 MB freed.
extern "C" const char* __asan_default_options() {
  return "max_malloc_fill_size=0:quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  const uint8_t choice = input.take_byte();
  const fs::path document = fuzz_root() / "input.jex";
  if (write_input(document, input.rest(), choice & 1)) read_document(document, choice & 2);
  // A "-wal" or journal left beside one input would be read with the next.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    ::unlink((document.string() + suffix).c_str());
  return 0;
}
