// The one expansion of a compressed document (gzip, its first member or its sole one; raw
// deflate) into a working file, behind the library's sessions and the working copies alike.
#include <optional>
#include <string>

#include "jex/gzip_codec.h"
#include "plotvane/platform/files.h"
#include "storage/messages.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/plain_copy.h"
#include "support/try.h"

namespace jex {

namespace platform = plotvane::platform;

namespace {

// Deflate turns at most 258 bytes into one 2-bit code: no stream decodes to more than about
// 1032 times its size (plus the header and trailer).
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::uint64_t kRatioSlack = 65536;

std::optional<std::uint64_t> free_space_for_tests;

std::uint64_t free_space_of(int fd) {
  if (free_space_for_tests) return *free_space_for_tests;
  auto space = platform::fd_disk_space(fd);
  return space ? space->free : UINT64_MAX;
}

// Refuses, before a byte of it is written, a database larger than its compressed input can
// hold or than the temporary folder has room for.
gzip::DocumentChecks expansion_checks(int input_fd, const SessionTempFile& working,
                                      std::optional<JexError>& refused) {
  std::optional<std::uint64_t> compressed;
  if (auto st = platform::fd_status(input_fd); st && st->kind == platform::FileKind::regular)
    compressed = st->size;
  const int working_fd = working.fd;
  const std::string folder = working.path.parent_path().string();
  return gzip::DocumentChecks{[=, &refused](std::uint64_t declared) -> stream::IoResult {
    if (compressed && declared > *compressed * kMaxDeflateRatio + kRatioSlack) {
      refused = messages::declared_size_beyond_input(declared, *compressed);
    } else if (const std::uint64_t free = free_space_of(working_fd); declared > free) {
      refused = messages::declared_size_beyond_free_space(declared, free, folder);
    } else {
      return {};
    }
    return std::unexpected(JexError::stream(stream::FailureKind::Refused, refused->text()));
  }};
}

// The sole-member rule of a private copy: every other input is no document, an input or
// output failure stays what it is.
std::expected<void, JexError> expand_sole_member(stream::Source& source, DocumentForm form,
                                                 stream::Writer& writer) {
  const auto not_document = [] {
    return std::unexpected(
        JexError::stream(stream::FailureKind::NotDocument, std::string(kNotADocument)));
  };
  if (form != DocumentForm::Gzip) return not_document();
  bool followed = false;
  auto decoded = gzip::decode_sole_gzip_member(source, writer, gzip::kInputBufferSize, followed);
  if (!decoded) {
    using enum stream::FailureKind;
    const auto kind = decoded.error().step<stream::FailureKind>();
    if (kind == Corrupt || kind == Codec) return not_document();
    return std::unexpected(std::move(decoded).error());
  }
  if (followed || *decoded == 0) return not_document();
  return {};
}

}  // namespace

void set_free_space_for_tests(std::optional<std::uint64_t> bytes) {
  free_space_for_tests = bytes;
}

std::expected<void, JexError> expand_document(int input_fd, stream::Source& source,
                                              DocumentForm form, const SessionTempFile& working,
                                              stream::Writer& writer, ExpansionCheck check,
                                              ExpansionRead read) {
  if (check == ExpansionCheck::SoleMember) return expand_sole_member(source, form, writer);
  const bool gzip = form == DocumentForm::Gzip;
  const bool at_once_allowed = gzip && read == ExpansionRead::AtOnceWhereItFits;
  gzip::Decoded decoded;
  std::optional<JexError> refused;
  if (check == ExpansionCheck::Document) {
    // A member may hold far more than the database it carries (zeros after it): the
    // header is checked as soon as it is decoded, and decoding stops at the size it
    // declares, once that size was found possible.
    const gzip::DocumentChecks checks = expansion_checks(input_fd, working, refused);
    auto at_once =
        at_once_allowed ? gzip::decode_gzip_file_at_once(input_fd, writer, checks) : std::nullopt;
    decoded = at_once ? std::move(*at_once)
              : gzip  ? gzip::decode_gzip_member(source, writer, kDecodeCopySize, checks)
                      : gzip::decode_raw_deflate(source, writer, kDecodeCopySize, checks);
  } else {
    // Bytes past the size an SQLite header declares are checked but not written.
    constexpr auto kBound = gzip::DecodeBound::SqliteHeader;
    auto at_once =
        at_once_allowed ? gzip::decode_gzip_file_at_once(input_fd, writer, kBound) : std::nullopt;
    decoded = at_once ? std::move(*at_once)
              : gzip  ? gzip::decode_gzip_member(source, writer, kDecodeCopySize, kBound)
                      : gzip::decode_raw_deflate(source, writer, kDecodeCopySize, kBound);
  }
  if (decoded) return {};
  if (refused) return std::unexpected(std::move(*refused));
  if (decoded.error().is(stream::FailureKind::NotDocument))
    return std::unexpected(messages::missing_sqlite_header());
  return std::unexpected(std::move(decoded).error());
}

}  // namespace jex
