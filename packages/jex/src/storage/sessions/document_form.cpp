// The form of a document from its first bytes (the one test every reader makes, under the
// library's rule or a program's), and the checks of a document's path before it is opened.
#include <array>
#include <span>
#include <string>

#include "jex/document.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/file_header.h"
#include "storage/messages.h"
#include "storage/sessions/document_copy.h"
#include "support/try.h"

namespace jex {

// Sorts a document into plain SQLite, gzip or raw deflate by its leading bytes alone. Nothing is
// decoded, so RawDeflate means only that neither signature matched. The descriptor path checks the
// name, opens the file, fills a small header buffer and passes just the bytes obtained to this
// test.
DocumentForm document_form(std::span<const unsigned char> head, FormRule rule) {
  // This rule never answers RawDeflate: whatever lacks the magic text, even an empty head, counts
  // as Gzip.
  if (rule == FormRule::Prefix15)
    return sqlite_header::has_magic_text(head) ? DocumentForm::Plain : DocumentForm::Gzip;
  if (sqlite_header::has_magic(head)) return DocumentForm::Plain;
  // The size test guards the indexing; a lone 0x1F falls through to RawDeflate.
  if (head.size() >= 2 && head[0] == 0x1F && head[1] == 0x8B) return DocumentForm::Gzip;
  return DocumentForm::RawDeflate;
}

DocumentForm document_form(std::string_view head, FormRule rule) {
  return document_form(std::span(reinterpret_cast<const unsigned char*>(head.data()), head.size()),
                       rule);
}

std::expected<std::size_t, JexError> read_up_to(int fd, std::span<unsigned char> out) {
  std::size_t filled = 0;
  stream::Source source({}, fd);
  // One read may return less than asked: with room for 16 bytes, reads of 10 and 6 take two
  // rounds.
  while (filled < out.size()) {
    auto n = source.read(out.subspan(filled));
    JEX_TRY(n);
    // End of input is no error, so callers must look at the count for a short or empty result.
    if (*n == 0) break;
    filled += *n;
  }
  return filled;
}

std::expected<void, JexError> check_no_nul(const std::filesystem::path& path) {
  if (plotvane::platform::is_usable_path_text(path.native())) return {};
  return std::unexpected(messages::path_contains_nul());
}

// `header` and `got` hand back the bytes already consumed from `fd`, which a pipe cannot supply
// again. `got` is set only on success.
std::expected<DocumentForm, JexError> read_document_form(
    int fd, std::array<unsigned char, sqlite_header::kMagicSize>& header, std::size_t& got) {
  auto n = read_up_to(fd, header);
  JEX_TRY(n);
  if (*n == 0) return std::unexpected(messages::empty_document_stream());
  got = *n;
  return document_form(std::span<const unsigned char>(header.data(), *n), FormRule::Header);
}

Result<DocumentForm> detect_document_form(const std::filesystem::path& path) {
  JEX_TRY(check_no_nul(path));
  auto input = plotvane::platform::open_for_reading(path);
  if (!input) {
    const int err = input.error().code();
    return std::unexpected(JexError::io(stream::os_error_text(err), err));
  }
  std::array<unsigned char, sqlite_header::kMagicSize> header{};
  std::size_t got = 0;
  return read_document_form(input->get(), header, got);
}

std::size_t sqlite_magic_size() {
  return sqlite_header::kMagicSize;
}

bool starts_with_sqlite_magic(std::string_view bytes) {
  // Shorter text is false before any form is tested.
  return bytes.size() >= sqlite_header::kMagicSize &&
         document_form(bytes.substr(0, sqlite_header::kMagicSize), FormRule::Header) ==
             DocumentForm::Plain;
}

}  // namespace jex
