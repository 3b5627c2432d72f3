// Compressing a working database, from its file or from memory, into one gzip member: blocked
// on several threads, in one call from memory, or streamed, by its size.
#include <memory>
#include <optional>
#include <span>

#include "jex/gzip_codec.h"
#include "plotvane/platform/files.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/gzip_blocks.h"
#include "support/try.h"

namespace jex {

namespace platform = plotvane::platform;
using platform::UniqueFd;

namespace {

// Working files up to this size are compressed in one call from memory; larger ones stream.
constexpr std::uint64_t kWholeCompressLimit = 134217728;

std::expected<void, JexError> compress_whole_file(int fd, std::size_t size, stream::Writer& out) {
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(size == 0 ? 1 : size);
  std::span<unsigned char> buffer(storage.get(), size);
  stream::Source source({}, fd);
  std::size_t filled = 0;
  while (filled < size) {
    auto n = source.read(buffer.subspan(filled));
    JEX_TRY(n);
    if (*n == 0) break;
    filled += *n;
  }
  JEX_TRY(gzip::write_member(buffer.first(filled), out));
  return {};
}

// How a database of `size` bytes (nullopt: unknown) is compressed. With two threads or
// more a database of any size streams through the blocked compressor, a few blocks at a
// time; on one, the single call from memory is the faster one. The choice and the bytes are
// the same whether the database is read from its working file or lies in memory.
enum class Compression { Blocked, Whole, Streamed };
Compression compression_for(std::optional<std::uint64_t> size, unsigned threads) {
  if (threads >= 2 && size && *size > gzip::blocks::kParallelAbove) return Compression::Blocked;
  if (size && *size <= kWholeCompressLimit) return Compression::Whole;
  return Compression::Streamed;
}

stream::IoResult compress_blocked(stream::Source& source, unsigned threads, stream::Writer& out) {
  auto w = gzip::encode_member_in_pieces(
      source, threads, [&](std::span<const unsigned char> piece) { return out.write(piece); });
  JEX_TRY(w);
  return {};
}

std::expected<void, JexError> compress_streamed(stream::Source& source, std::size_t chunk_size,
                                                stream::Writer& out) {
  auto member = gzip::MemberWriter::start(out);
  JEX_TRY(member);
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(chunk_size);
  std::span<unsigned char> buffer(storage.get(), chunk_size);
  std::uint64_t total = 0;
  while (true) {
    auto n = source.read(buffer);
    JEX_TRY(n);
    if (*n == 0) break;
    JEX_TRY(stream::count_bytes(total, *n));
    JEX_TRY((*member)->write(std::span(buffer).first(*n)));
  }
  JEX_TRY((*member)->finish());
  return {};
}

}  // namespace

std::expected<void, JexError> compress_working_file(const std::filesystem::path& working,
                                                    std::size_t chunk_size, stream::Writer& out) {
  auto opened = platform::open_for_reading(working);
  if (!opened) return std::unexpected(stream::os_failure(opened.error().code()));
  const UniqueFd in = std::move(*opened);
  const auto st = platform::fd_status(in.get());
  const unsigned threads = gzip::blocks::usable_threads();
  stream::Source source({}, in.get());
  switch (compression_for(st ? std::optional<std::uint64_t>(st->size) : std::nullopt, threads)) {
    case Compression::Blocked:
      return compress_blocked(source, threads, out);
    case Compression::Whole:
      return compress_whole_file(in.get(), static_cast<std::size_t>(st->size), out);
    case Compression::Streamed:
      break;
  }
  return compress_streamed(source, chunk_size, out);
}

std::expected<void, JexError> compress_image(std::span<const unsigned char> image,
                                             std::size_t chunk_size, stream::Writer& out) {
  const unsigned threads = gzip::blocks::usable_threads();
  stream::Source source(image, -1);
  switch (compression_for(image.size(), threads)) {
    case Compression::Blocked:
      return compress_blocked(source, threads, out);
    case Compression::Whole:
      return gzip::write_member(image, out);
    case Compression::Streamed:
      break;
  }
  return compress_streamed(source, chunk_size, out);
}

}  // namespace jex
