// gzip member writing: the streaming member writer over zlib's raw deflate, and whole
// inputs over libdeflate or the blocked deflate; the header and trailer are written here so
// that the written header is exactly the fixed one.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "jex/gzip_codec.h"
#include "storage/messages.h"
#include "storage/sessions/gzip_blocks.h"
#include "storage/sessions/gzip_raw.h"
#include "support/try.h"

namespace jex::gzip {

// Produces one gzip member by three routes that share the fixed header and one trailer layout:
// CRC-32, then input length, both little-endian. MemberWriter takes its input in successive
// writes: start() emits the header, write() feeds the deflate stream while updating CRC and size,
// and finish() comes once, last, to end the stream and add the trailer. This state carries the
// zlib stream and the running totals between those calls. encode_member works on input already in
// memory, while encode_member_in_pieces reads a source and holds two pieces at a time.
struct MemberWriter::State {
  z_stream z{};
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t size = 0;
  std::vector<unsigned char> out = std::vector<unsigned char>(kInputBufferSize);
};

MemberWriter::MemberWriter(stream::Writer& out, std::unique_ptr<State> state)
    : out_(out), state_(std::move(state)) {}

// Needs no ready check, as start() builds a writer only after deflateInit2 succeeded. Nothing is
// flushed here: without finish() the member stays without its end and trailer.
MemberWriter::~MemberWriter() {
  deflateEnd(&state_->z);
}

std::expected<std::unique_ptr<MemberWriter>, JexError> MemberWriter::start(stream::Writer& out) {
  // zlib's internal state points back to its z_stream, so that struct must keep its address;
  // moving the unique_ptr into the writer does not change it.
  auto state = std::make_unique<State>();
  if (deflateInit2(&state->z, kLevel, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(codec(messages::deflate_encoder_unavailable()));
  }
  // Owns the stream before the header goes out, so a failed header write still reaches deflateEnd.
  std::unique_ptr<MemberWriter> writer(new MemberWriter(out, std::move(state)));
  JEX_TRY(out.write(kHeader));
  return writer;
}

stream::IoResult MemberWriter::deflate_step(int flush) {
  z_stream& z = state_->z;
  int rc;
  do {
    z.next_out = state_->out.data();
    z.avail_out = static_cast<uInt>(state_->out.size());
    rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return std::unexpected(codec(messages::deflate_stream_error()));
    std::size_t produced = state_->out.size() - z.avail_out;
    if (produced > 0) {
      JEX_TRY(out_.write(std::span(state_->out).first(produced)));
    }
  } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  return {};
}

stream::IoResult MemberWriter::write(std::span<const unsigned char> data) {
  JEX_TRY(stream::count_bytes(state_->size, data.size()));
  // zlib takes at most 4 GiB per call.
  while (!data.empty()) {
    std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
    state_->crc = crc32(state_->crc, data.data(), static_cast<uInt>(n));
    state_->z.next_in = const_cast<unsigned char*>(data.data());
    state_->z.avail_in = static_cast<uInt>(n);
    JEX_TRY(deflate_step(Z_NO_FLUSH));
    data = data.subspan(n);
  }
  return {};
}

stream::IoResult MemberWriter::finish() {
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  JEX_TRY(deflate_step(Z_FINISH));
  const std::uint32_t crc = static_cast<std::uint32_t>(state_->crc);
  // The length is kept modulo 2^32: 5 GiB of input is recorded as 1 GiB.
  const std::uint32_t len = static_cast<std::uint32_t>(state_->size & 0xFFFFFFFFu);
  const unsigned char trailer[8] = {
      static_cast<unsigned char>(crc),       static_cast<unsigned char>(crc >> 8),
      static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24),
      static_cast<unsigned char>(len),       static_cast<unsigned char>(len >> 8),
      static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
  return out_.write(trailer);
}

namespace {

// Low byte first: a size of 0x00012345 becomes 45 23 01 00. Sizes beyond 32 bits lose their upper
// bits, as in finish().
std::array<unsigned char, 8> member_trailer(std::uint32_t crc, std::size_t input_size) {
  const std::uint32_t size = static_cast<std::uint32_t>(input_size);
  return {static_cast<unsigned char>(crc),        static_cast<unsigned char>(crc >> 8),
          static_cast<unsigned char>(crc >> 16),  static_cast<unsigned char>(crc >> 24),
          static_cast<unsigned char>(size),       static_cast<unsigned char>(size >> 8),
          static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
}

}  // namespace

stream::IoResult encode_member(std::span<const unsigned char> data, unsigned threads,
                               const MemberSink& sink) {
  if (blocks::takes_blocks(data.size(), threads)) {
    auto deflated = blocks::deflate_blocks(data, std::min(threads, blocks::kMaxThreads));
    JEX_TRY(deflated);
    // Compression is complete before the header is sent, so a compression failure leaves the sink
    // untouched.
    JEX_TRY(sink(kHeader));
    for (const blocks::Block& block : deflated->blocks) {
      JEX_TRY(sink(block.view()));
    }
    return sink(member_trailer(deflated->crc, data.size()));
  }
  // libdeflate at the same level: one call over the whole input, several times faster than
  // zlib's streaming deflate; the container is written here so its header stays fixed.
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(kLevel), &libdeflate_free_compressor);
  if (!compressor) return std::unexpected(codec(messages::out_of_memory()));
  // Worst-case output size, so a single call suffices and no growing loop is needed.
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
  auto storage = std::make_unique_for_overwrite<unsigned char[]>(bound);
  const std::size_t n =
      libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), storage.get(), bound);
  if (n == 0) return std::unexpected(codec(messages::compress_failed()));
  const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
  JEX_TRY(sink(kHeader));
  JEX_TRY(sink(std::span<const unsigned char>(storage.get(), n)));
  return sink(member_trailer(crc, data.size()));
}

stream::IoResult encode_member_in_pieces(stream::Source& source, unsigned threads,
                                         const MemberSink& sink) {
  // Zero threads become one, which also keeps the piece size above zero.
  threads = std::clamp(threads, 1u, blocks::kMaxThreads);
  // Two blocks per thread: 4 threads give 8 MiB pieces, so the two buffers take about 16 MiB.
  const std::size_t piece = std::size_t{threads} * 2 * blocks::kBlockSize;
  const std::size_t room = blocks::kPrimeSize + piece;
  std::unique_ptr<unsigned char[]> current, next;
  try {
    current = std::make_unique_for_overwrite<unsigned char[]>(room);
    next = std::make_unique_for_overwrite<unsigned char[]>(room);
  } catch (const std::bad_alloc&) {
    return std::unexpected(codec(messages::out_of_memory()));
  }
  // Reads up to a piece after `at`, to the end of the input.
  auto fill = [&](unsigned char* at) -> std::expected<std::size_t, JexError> {
    // A source may return fewer bytes than asked for, so only a zero read ends the loop early; a
    // count below `piece` therefore means the input has ended.
    std::size_t filled = 0;
    while (filled < piece) {
      auto n = source.read(std::span<unsigned char>(at + filled, piece - filled));
      JEX_TRY(n);
      if (*n == 0) break;
      filled += *n;
    }
    return filled;
  };
  auto first = fill(current.get());
  JEX_TRY(first);
  JEX_TRY(sink(kHeader));
  // `current` holds `primed` dictionary bytes followed by `have` new ones. Empty input still runs
  // the loop once, with `last` set, and yields a valid empty stream.
  std::size_t primed = 0, have = *first;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t total = 0;
  for (;;) {
    // The next piece starts with the last 32 KiB of this one, its first block's dictionary.
    bool last = have < piece;
    // A full piece may still be the last, and only the last may carry the final-block bit, so the
    // next piece is read before this one is compressed. On one thread, exactly 2 MiB of input
    // fills the piece, the read ahead finds 0 bytes, and `last` becomes true.
    std::size_t next_primed = 0, ahead = 0;
    if (!last) {
      next_primed = std::min(blocks::kPrimeSize, primed + have);
      std::memcpy(next.get(), current.get() + primed + have - next_primed, next_primed);
      auto n = fill(next.get() + next_primed);
      JEX_TRY(n);
      ahead = *n;
      last = ahead == 0;
    }
    auto deflated =
        blocks::deflate_blocks(std::span<const unsigned char>(current.get(), primed + have),
                               threads, blocks::kBlockSize, primed, last);
    JEX_TRY(deflated);
    for (const blocks::Block& block : deflated->blocks) {
      JEX_TRY(sink(block.view()));
    }
    // The combination needs the length of the newly added bytes alone; the primed ones were
    // counted with the previous piece.
    crc = crc32_combine(crc, deflated->crc, static_cast<z_off_t>(have));
    total += have;
    if (last) break;
    // The blocks have already gone to the sink, so the old buffer can be refilled in the next
    // round.
    std::swap(current, next);
    primed = next_primed;
    have = ahead;
  }
  return sink(member_trailer(static_cast<std::uint32_t>(crc), static_cast<std::size_t>(total)));
}

stream::IoResult write_member(std::span<const unsigned char> data, stream::Writer& out) {
  // An unknown thread count of 0 falls below the blocked path's minimum and leads to the single
  // libdeflate call.
  return encode_member(data, blocks::usable_threads(),
                       [&](std::span<const unsigned char> piece) { return out.write(piece); });
}

}  // namespace jex::gzip
