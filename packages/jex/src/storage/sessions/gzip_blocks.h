// Blocked raw deflate for large gzip members written from memory: the input is cut into
// blocks that worker threads compress at the same time with zlib, each block primed with the
// 32 KiB of input before it and ended byte-aligned (a sync flush, the last one finishing the
// stream), so that the blocks joined in order are one valid deflate stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jex/byte_stream.h"

namespace jex::gzip::blocks {

// Inputs in memory above this size take the blocked path when the machine has enough
// threads; smaller ones stay a single call, where starting threads would cost more than it
// saves. On fewer than kMinHardwareThreads CPUs one libdeflate call beats the zlib blocks:
// on 2 CPUs it encodes a 12 MB database in 0.15 s against 0.19 s on two threads, 112 MB in
// 1.95 s against 2.34 s, and writes 2% fewer bytes. A file that is read to be compressed
// (encode_member_in_pieces) takes the blocks from 2 threads on, so that it is never held
// whole in memory.
inline constexpr std::size_t kParallelAbove = std::size_t{4} << 20;
inline constexpr unsigned kMinHardwareThreads = 4;
inline constexpr unsigned kMaxThreads = 8;
inline constexpr std::size_t kBlockSize = std::size_t{1} << 20;
inline constexpr std::size_t kPrimeSize = 32768;

// The threads this process may run on at once: the CPUs of its affinity mask (a container
// or `taskset` may allow fewer than the machine has), else the machine's count (0: unknown).
unsigned usable_threads();

// True when an input of `size` bytes is compressed in blocks on a machine with
// `hardware_threads` threads (0: unknown).
bool takes_blocks(std::size_t size, unsigned hardware_threads);

// One block's compressed bytes.
struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::span<const unsigned char> view() const { return {bytes.get(), size}; }
};

struct Deflated {
  std::vector<Block> blocks;  // in input order; joined they are one raw deflate stream
  std::uint32_t crc = 0;      // CRC-32 of the whole input
};

// Compresses `data` at the gzip level in blocks of `block_size` bytes on `threads` threads
// (at least one; the calling thread is one of them). An empty input gives one block holding
// an empty final deflate block. Failures: Codec, with the library's compression texts.
//
// A piece of a longer input: the first `primed` bytes of `data` are the input just before
// the piece (the first block's dictionary, not compressed again), and unless `last`, the
// piece's last block ends byte-aligned without the final-block bit, so that the pieces'
// blocks joined in order are one stream; `crc` is then the CRC-32 of the piece alone.
std::expected<Deflated, JexError> deflate_blocks(std::span<const unsigned char> data,
                                                 unsigned threads,
                                                 std::size_t block_size = kBlockSize,
                                                 std::size_t primed = 0, bool last = true);

}  // namespace jex::gzip::blocks
