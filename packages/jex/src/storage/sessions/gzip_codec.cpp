// gzip member and raw deflate decoding over zlib's raw inflate, and whole files at once
// over libdeflate; the gzip header and trailer are read here so that only the first member
// of an input is decoded. The writing side is gzip_encode.cpp.
#include "jex/gzip_codec.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "plotvane/platform/anonymous_memory.h"
#include "plotvane/platform/files.h"
#include "sqlite/file_header.h"
#include "storage/messages.h"
#include "storage/sessions/gzip_blocks.h"
#include "storage/sessions/gzip_raw.h"
#include "storage/sessions/whole_input.h"
#include "support/try.h"

namespace jex::gzip {

namespace {

JexError corrupt(std::string_view text) {
  return JexError::stream(stream::FailureKind::Corrupt, std::string(text));
}

constexpr unsigned char kFlagHeaderCrc = 0x02;
constexpr unsigned char kFlagExtra = 0x04;
constexpr unsigned char kFlagName = 0x08;
constexpr unsigned char kFlagComment = 0x10;
constexpr unsigned char kReservedFlags = 0xE0;

// The decoder's 32 KiB input buffer in front of a source.
class BufferedInput {
 public:
  explicit BufferedInput(stream::Source& source) : source_(source), buffer_(kInputBufferSize) {}

  // Refills when empty; false at the end of the input.
  std::expected<bool, JexError> ensure() {
    if (pos_ < len_) return true;
    auto n = source_.read(buffer_);
    JEX_TRY(n);
    pos_ = 0;
    len_ = *n;
    return len_ > 0;
  }
  std::span<unsigned char> unread() { return std::span(buffer_).subspan(pos_, len_ - pos_); }
  void consume(std::size_t n) { pos_ += n; }

  // One byte; `eof_text` when the input ends first.
  std::expected<unsigned char, JexError> byte(std::string_view eof_text) {
    auto more = ensure();
    JEX_TRY(more);
    if (!*more) return std::unexpected(corrupt(eof_text));
    return buffer_[pos_++];
  }

 private:
  stream::Source& source_;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct Inflater {
  z_stream z{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&z, kRawWindowBits) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// Reads and checks a gzip header (ID bytes included); `crc` covers the header bytes.
stream::IoResult read_gzip_header(BufferedInput& in) {
  uLong crc = crc32(0L, Z_NULL, 0);
  auto next = [&]() -> std::expected<unsigned char, JexError> {
    auto b = in.byte(kInvalidHeader);
    if (b) {
      unsigned char c = *b;
      crc = crc32(crc, &c, 1);
    }
    return b;
  };
  unsigned char fixed[10];
  for (unsigned char& b : fixed) {
    auto c = next();
    JEX_TRY(c);
    b = *c;
  }
  if (fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != 8 || (fixed[3] & kReservedFlags) != 0) {
    return std::unexpected(corrupt(kInvalidHeader));
  }
  const unsigned char flags = fixed[3];
  if (flags & kFlagExtra) {
    auto lo = next();
    JEX_TRY(lo);
    auto hi = next();
    JEX_TRY(hi);
    for (unsigned len = *lo | (unsigned(*hi) << 8); len > 0; --len) {
      JEX_TRY(next());
    }
  }
  for (unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    while (true) {
      auto c = next();
      JEX_TRY(c);
      if (*c == 0) break;
    }
  }
  if (flags & kFlagHeaderCrc) {
    const uLong expected = crc & 0xFFFF;
    auto lo = in.byte(kInvalidHeader);
    JEX_TRY(lo);
    auto hi = in.byte(kInvalidHeader);
    JEX_TRY(hi);
    if ((*lo | (uLong(*hi) << 8)) != expected) return std::unexpected(corrupt(kInvalidHeader));
  }
  return {};
}

struct Inflated {
  std::uint64_t size = 0;
  uLong crc = 0;
  bool stopped = false;  // at the declared size, before the end of the stream
};

// Passes decoded bytes on to the writer, or, bounded by an SQLite header, only the bytes of
// the database size that header declares. Under the old bound the rest is still decoded and
// counted, not kept; under a document's checks the header is checked as soon as it is in,
// nothing is written before the declared size was accepted, and the decode stops there.
class DecodedSink {
 public:
  DecodedSink(stream::Writer& out, DecodeBound bound) : out_(&out), bound_(bound) {}
  DecodedSink(stream::Writer& out, const DocumentChecks& checks)
      : out_(&out), bound_(DecodeBound::SqliteHeader), checks_(&checks) {}
  explicit DecodedSink(ByteWriter& out) : any_out_(&out), bound_(DecodeBound::None) {}

  stream::IoResult write(std::span<const unsigned char> data) {
    if (checks_ != nullptr && !decided_) return hold_header(data);
    if (bound_ == DecodeBound::SqliteHeader && !decided_) take_header(data);
    return emit(data);
  }

  // Writes what is still held back (output shorter than a whole header).
  stream::IoResult finish() {
    if (checks_ == nullptr || decided_) return {};
    decided_ = true;
    return emit(std::span<const unsigned char>(header_.data(), have_));
  }

  // Under a document's checks: bytes beyond the declared size came out, so the decode may
  // stop.
  bool saturated() const { return checks_ != nullptr && limit_ && seen_ > *limit_; }

 private:
  static constexpr std::size_t kHeaderSize = sqlite_header::kSize;
  static constexpr std::size_t kMagicSize = sqlite_header::kMagicSize;

  stream::IoResult emit(std::span<const unsigned char> data) {
    seen_ += data.size();
    std::span<const unsigned char> kept = data;
    if (limit_) {
      const std::uint64_t room = *limit_ > kept_ ? *limit_ - kept_ : 0;
      if (kept.size() > room) kept = kept.first(static_cast<std::size_t>(room));
    }
    kept_ += kept.size();
    if (kept.empty()) return {};
    if (out_ == nullptr) return any_out_->write_all(kept);
    return out_->write(kept);
  }

  bool magic_matches() const { return sqlite_header::has_magic(header_); }

  // Collects the header without writing it; refuses a wrong magic at once and hands the
  // declared size to the caller's check before the first byte is written.
  stream::IoResult hold_header(std::span<const unsigned char> data) {
    const std::size_t n = std::min(data.size(), kHeaderSize - have_);
    std::copy_n(data.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += n;
    if (have_ >= kMagicSize && !magic_matches()) {
      return std::unexpected(
          JexError::stream(stream::FailureKind::NotDocument, std::string(kNotSqliteDatabase)));
    }
    if (have_ < kHeaderSize) return {};
    decided_ = true;
    limit_ = declared_size();
    if (limit_ && checks_->declared_size) {
      JEX_TRY(checks_->declared_size(*limit_));
    }
    JEX_TRY(emit(header_));
    return emit(data.subspan(n));
  }

  // The database size the whole header declares, when valid.
  std::optional<std::uint64_t> declared_size() const {
    if (!magic_matches()) return std::nullopt;
    return sqlite_header::declared_size(header_);
  }

  // Fills the header from the first bytes (written through meanwhile); once whole, the size
  // it declares is the bound. Headers without a valid size are not bounded.
  void take_header(std::span<const unsigned char> data) {
    const std::size_t n = std::min(data.size(), kHeaderSize - have_);
    std::copy_n(data.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(have_));
    have_ += n;
    if (have_ < kHeaderSize) return;
    decided_ = true;
    limit_ = declared_size();
  }

  stream::Writer* out_ = nullptr;
  ByteWriter* any_out_ = nullptr;
  DecodeBound bound_;
  const DocumentChecks* checks_ = nullptr;
  std::array<unsigned char, kHeaderSize> header_{};
  std::size_t have_ = 0;
  bool decided_ = false;
  std::optional<std::uint64_t> limit_;
  std::uint64_t kept_ = 0;
  std::uint64_t seen_ = 0;
};

// Inflates one raw deflate stream from `in` into `out`; stops at its end, leaving the
// bytes after it unread in `in`.
std::expected<Inflated, JexError> inflate_raw(BufferedInput& in, DecodedSink& out,
                                              std::size_t copy_size) {
  Inflater inflater;
  if (!inflater.ready) return std::unexpected(codec(messages::deflate_decoder_unavailable()));
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(copy_size);
  std::span<unsigned char> decoded(storage.get(), copy_size);
  Inflated result{0, crc32(0L, Z_NULL, 0)};
  while (true) {
    auto more = in.ensure();
    JEX_TRY(more);
    if (!*more) return std::unexpected(corrupt(kCorruptDeflate));  // ends mid-stream
    std::span<unsigned char> input = in.unread();
    inflater.z.next_in = input.data();
    inflater.z.avail_in = static_cast<uInt>(input.size());
    int rc = Z_OK;
    do {
      inflater.z.next_out = decoded.data();
      inflater.z.avail_out = static_cast<uInt>(decoded.size());
      rc = inflate(&inflater.z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return std::unexpected(corrupt(kCorruptDeflate));
      }
      std::size_t produced = decoded.size() - inflater.z.avail_out;
      if (produced > 0) {
        JEX_TRY(stream::count_bytes(result.size, produced));
        result.crc = crc32(result.crc, decoded.data(), static_cast<uInt>(produced));
        JEX_TRY(out.write(std::span(decoded).first(produced)));
        if (out.saturated()) {
          result.stopped = true;
          return result;
        }
      }
    } while (rc == Z_OK && inflater.z.avail_out == 0);
    in.consume(input.size() - inflater.z.avail_in);
    if (rc == Z_STREAM_END) {
      JEX_TRY(out.finish());
      return result;
    }
  }
}

Decoded decode_member_into(stream::Source& source, DecodedSink& sink, std::size_t copy_size,
                           bool* followed = nullptr) {
  BufferedInput in(source);
  JEX_TRY(read_gzip_header(in));
  auto body = inflate_raw(in, sink, copy_size);
  JEX_TRY(body);
  // Stopped at the declared size: what follows is not the database and is not read.
  if (body->stopped) return body->size;
  unsigned char trailer[8];
  for (unsigned char& b : trailer) {
    auto c = in.byte(kChecksumMismatch);
    JEX_TRY(c);
    b = *c;
  }
  auto le32 = [](const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
  };
  if (le32(trailer) != static_cast<std::uint32_t>(body->crc) ||
      le32(trailer + 4) != static_cast<std::uint32_t>(body->size & 0xFFFFFFFFu)) {
    return std::unexpected(corrupt(kChecksumMismatch));
  }
  if (followed != nullptr) {
    auto more = in.ensure();
    JEX_TRY(more);
    *followed = *more;
  }
  return body->size;
}

Decoded decode_raw_into(stream::Source& source, DecodedSink& sink, std::size_t copy_size) {
  BufferedInput in(source);
  auto body = inflate_raw(in, sink, copy_size);
  JEX_TRY(body);
  return body->size;
}

}  // namespace

Decoded decode_gzip_member(stream::Source& source, stream::Writer& out, std::size_t copy_size,
                           DecodeBound bound) {
  DecodedSink sink(out, bound);
  return decode_member_into(source, sink, copy_size);
}

Decoded decode_gzip_member(stream::Source& source, stream::Writer& out, std::size_t copy_size,
                           const DocumentChecks& checks) {
  DecodedSink sink(out, checks);
  return decode_member_into(source, sink, copy_size);
}

Decoded decode_sole_gzip_member(stream::Source& source, stream::Writer& out, std::size_t copy_size,
                                bool& followed) {
  DecodedSink sink(out, DecodeBound::None);
  return decode_member_into(source, sink, copy_size, &followed);
}

Decoded decode_gzip_member(stream::Source& source, ByteWriter& out, std::size_t copy_size) {
  DecodedSink sink(out);
  return decode_member_into(source, sink, copy_size);
}

Decoded decode_raw_deflate(stream::Source& source, stream::Writer& out, std::size_t copy_size,
                           DecodeBound bound) {
  DecodedSink sink(out, bound);
  return decode_raw_into(source, sink, copy_size);
}

Decoded decode_raw_deflate(stream::Source& source, stream::Writer& out, std::size_t copy_size,
                           const DocumentChecks& checks) {
  DecodedSink sink(out, checks);
  return decode_raw_into(source, sink, copy_size);
}

namespace {

std::optional<Decoded> decode_file_at_once_into(int fd, DecodedSink& sink) {
  namespace platform = plotvane::platform;
  auto status = platform::fd_status(fd);
  // Header, an empty deflate block at least, trailer.
  if (!status || status->kind != platform::FileKind::regular || status->size < 20 ||
      status->size > kAtOnceDecodeLimit) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(status->size);
  // The trailer first: a member that expands past the limit is not read into memory at all.
  char tail[4];
  if (auto got = platform::read_some_at(fd, tail, status->size - 4); !got || *got != sizeof tail)
    return std::nullopt;
  if (const std::uint32_t declared =
          gzip_trailer_size(reinterpret_cast<const unsigned char*>(tail) + sizeof tail);
      declared == 0 || declared > kAtOnceDecodeLimit) {
    return std::nullopt;
  }
  auto input = std::make_unique_for_overwrite<unsigned char[]>(size);
  if (!read_whole_at(fd, input.get(), size)) return std::nullopt;
  // Optional header fields (a header CRC among them) take the streaming decoder.
  if (input[0] != 0x1F || input[1] != 0x8B || input[2] != 8 || input[3] != 0) return std::nullopt;
  // The trailer of a member that ends the file names the decoded size; when something
  // follows the member the guess is wrong and the decoder either finds room or refuses.
  const std::uint32_t isize = gzip_trailer_size(input.get() + size);
  if (isize == 0 || isize > kAtOnceDecodeLimit) return std::nullopt;
  // In huge pages where the system gives them: the decoder then faults in a few large pages
  // instead of thousands of small ones.
  auto decoded = platform::AnonymousMemory::map(isize);
  if (!decoded) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;
  std::size_t in_used = 0, out_size = 0;
  // CRC-32 and length are checked by the decoder; only the first member is decoded.
  if (libdeflate_gzip_decompress_ex(decompressor.get(), input.get(), size, decoded->data(), isize,
                                    &in_used, &out_size) != LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  input.reset();
  JEX_TRY(sink.write(std::span<const unsigned char>(decoded->data(), out_size)));
  JEX_TRY(sink.finish());
  return std::uint64_t{out_size};
}

}  // namespace

std::optional<Decoded> decode_gzip_file_at_once(int fd, stream::Writer& out, DecodeBound bound) {
  DecodedSink sink(out, bound);
  return decode_file_at_once_into(fd, sink);
}

std::optional<Decoded> decode_gzip_file_at_once(int fd, stream::Writer& out,
                                                const DocumentChecks& checks) {
  DecodedSink sink(out, checks);
  return decode_file_at_once_into(fd, sink);
}

}  // namespace jex::gzip
