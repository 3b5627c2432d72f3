// Document bytes from anyone, through the library's public calls by path: the first byte
// says whether the rest is stored as it is (plain SQLite, or whatever container it already
// is) or first wrapped in one gzip member. Each input gets a fresh temporary folder, which
// is also $TMPDIR for the library's working files, removed afterwards. The reads run with
// the library's own step, memory and size budgets, as for any outside document.
#include "jex/document.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_input.h"
#include "jex/gzip_codec.h"

namespace {

namespace fs = std::filesystem;

// The calls an outside document goes through; errors must carry a message.
void read_document(const fs::path& path) {
  auto check = [](const auto& result) {
    if (!result && result.error().text().empty()) std::abort();
  };
  check(jex::detect_document_form(path));
  check(jex::read_document_file(path));
  check(jex::list_external_files(path));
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

fs::path fuzz_root() {
  static const fs::path root = [] {
    fs::path base =
        fs::temp_directory_path() / ("plotvane-fuzz-document-" + std::to_string(::getpid()));
    fs::create_directories(base);
    return base;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  bool wrap = input.take_byte() & 1;
  std::string pattern = (fuzz_root() / "in-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path folder = pattern;
  ::setenv("TMPDIR", folder.c_str(), 1);
  const fs::path document = folder / "input.jex";
  if (write_input(document, input.rest(), wrap)) read_document(document);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
