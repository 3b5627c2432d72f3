// The gzip and raw-deflate codec of document files.
//
// Written form (always one gzip member, RFC 1952):
//   offset  size  value
//   0       2     1F 8B          ID1 ID2
//   2       1     08             CM = deflate
//   3       1     00             FLG: no name, comment, extra or header CRC
//   4       4     00 00 00 00    MTIME = 0
//   8       1     00             XFL
//   9       1     FF             OS = unknown
//   10      ...   raw deflate stream, level 6
//   end-8   4     CRC-32 of the uncompressed bytes, little-endian
//   end-4   4     uncompressed length mod 2^32, little-endian
// Reading accepts any valid first member (optional fields skipped, header CRC checked) and
// ignores whatever follows its trailer; a raw deflate stream is read as RFC 1951.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "jex/byte_stream.h"

namespace jex::gzip {

inline constexpr std::array<unsigned char, 10> kHeader = {0x1F, 0x8B, 0x08, 0x00, 0x00,
                                                          0x00, 0x00, 0x00, 0x00, 0xFF};
inline constexpr int kLevel = 6;
inline constexpr std::size_t kInputBufferSize = 32768;

// What a decoder returns: the number of decoded bytes, or why it stopped (a Corrupt verdict
// with one of the texts below, NotDocument, the Refused or Sink failure of the caller's
// check or sink as it returned it, a System failure of the input or output, Codec).
using Decoded = std::expected<std::uint64_t, JexError>;

// Decoder texts.
inline constexpr std::string_view kInvalidHeader = "invalid gzip header";
inline constexpr std::string_view kChecksumMismatch =
    "corrupt gzip stream does not have a matching checksum";
inline constexpr std::string_view kCorruptDeflate = "corrupt deflate stream";

// What of the decoded bytes is written: all of them, or (SqliteHeader) at most the database
// size that an SQLite header at their start declares (page size x page count, where its
// version-valid-for number equals its change counter); what follows is still decoded and
// checked but not written. Decoded bytes without such a header are all written.
enum class DecodeBound { None, SqliteHeader };

// The checks of a document read (the overloads below that take them): decoding stops with
// NotDocument (kNotSqliteDatabase) as soon as 16 decoded bytes differ from the SQLite header; once
// its 100 header bytes are in and declare a valid size, `declared_size` is asked with that size
// before anything is written (its failure stops the decode as it is), and decoding
// stops at that size: bytes after it are neither written nor decoded, and the trailer of a
// member that holds more is not read. Output shorter than 100 bytes is written as it is.
struct DocumentChecks {
  std::function<stream::IoResult(std::uint64_t declared)> declared_size;
};
inline constexpr std::string_view kNotSqliteDatabase =
    "decoded .jex payload does not start with SQLite header";

// Decodes the first gzip member of `in` into `out`, copying through a buffer of
// `copy_size` bytes; returns the number of decoded bytes (those not written included).
Decoded decode_gzip_member(stream::Source& in, stream::Writer& out, std::size_t copy_size,
                           DecodeBound bound = DecodeBound::None);
// decode_gzip_member without a bound, for an input that must hold that one member alone:
// `followed` tells whether any byte follows the member's trailer (read to learn it).
Decoded decode_sole_gzip_member(stream::Source& in, stream::Writer& out, std::size_t copy_size,
                                bool& followed);
// Decodes the gzip file open at `fd` the way decode_gzip_member does, in one call from
// memory, when it is a regular file of one plain member (no optional header fields) whose
// file and decoded size are at most kAtOnceDecodeLimit each. Returns nullopt, having written
// nothing and read only by position, for any other file, and for any damage: the streaming
// decoder then reports it in its own words. Larger documents stream, so that no whole-file
// buffer adds to what the expansion's output holds.
inline constexpr std::uint64_t kAtOnceDecodeLimit = std::uint64_t{64} << 20;
// The largest image the library decodes whole into memory where it keeps the whole image
// anyway (the row merge's images).
inline constexpr std::uint64_t kWholeDecodeLimit = 134217728;
std::optional<Decoded> decode_gzip_file_at_once(int fd, stream::Writer& out,
                                                DecodeBound bound = DecodeBound::None);
// Decodes the first gzip member of `in` into any sink, without bounds or document checks:
// for callers that expand gzip data that is not a document (downloads). A failure of the
// sink stops the decode with the sink's failure as it is.
Decoded decode_gzip_member(stream::Source& in, ByteWriter& out, std::size_t copy_size);
// Decodes a raw deflate stream the same way.
Decoded decode_raw_deflate(stream::Source& in, stream::Writer& out, std::size_t copy_size,
                           DecodeBound bound = DecodeBound::None);

// The three decoders with the checks of a document read (see DocumentChecks); the count
// returned is that of the bytes decoded, which stops at the declared size.
Decoded decode_gzip_member(stream::Source& in, stream::Writer& out, std::size_t copy_size,
                           const DocumentChecks& checks);
std::optional<Decoded> decode_gzip_file_at_once(int fd, stream::Writer& out,
                                                const DocumentChecks& checks);
Decoded decode_raw_deflate(stream::Source& in, stream::Writer& out, std::size_t copy_size,
                           const DocumentChecks& checks);

// Takes the next piece of an encoded member.
using MemberSink = std::function<stream::IoResult(std::span<const unsigned char>)>;

// Encodes `data` as one whole gzip member with the fixed header above (level 6, in one call:
// the input is held in memory by the caller) and hands its bytes to `sink` in order: header,
// deflate data, trailer. Inputs large enough are deflated in blocks on up to `threads`
// threads. Failures: Codec (the encoder's text), or the sink's failure as it is.
stream::IoResult encode_member(std::span<const unsigned char> data, unsigned threads,
                               const MemberSink& sink);

// encode_member into `out`, on the threads the process may use.
stream::IoResult write_member(std::span<const unsigned char> data, stream::Writer& out);

// Encodes everything `source` gives as one member, in pieces of 2 blocks per thread: each
// piece is deflated in blocks on `threads` threads (at least 2 to be worth it) while the next
// is read, so memory holds two pieces and their blocks whatever the input's size. The bytes
// are those encode_member's blocked path gives for the same input. Failures: the source's
// (as they are), Codec, or the sink's.
stream::IoResult encode_member_in_pieces(stream::Source& source, unsigned threads,
                                         const MemberSink& sink);

// Writes one gzip member with the fixed header above, streaming.
class MemberWriter {
 public:
  // Starts the member: writes the header. The writer is not owned.
  static std::expected<std::unique_ptr<MemberWriter>, JexError> start(stream::Writer& out);
  ~MemberWriter();
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  stream::IoResult write(std::span<const unsigned char> data);
  // Flushes the last deflate block and writes the CRC-32 and length trailer.
  stream::IoResult finish();

 private:
  struct State;
  explicit MemberWriter(stream::Writer& out, std::unique_ptr<State> state);
  stream::IoResult deflate_step(int flush);

  stream::Writer& out_;
  std::unique_ptr<State> state_;
};

}  // namespace jex::gzip
