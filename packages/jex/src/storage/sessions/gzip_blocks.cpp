// Blocked raw deflate: the worker threads and the joining of their blocks (see
// gzip_blocks.h).
#include "storage/sessions/gzip_blocks.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "jex/gzip_codec.h"
#include "plotvane/platform/threads.h"
#include "storage/messages.h"
#include "storage/sessions/gzip_raw.h"

namespace jex::gzip {

namespace blocks {

unsigned usable_threads() {
  if (auto count = plotvane::platform::usable_cpu_count(); count && *count > 0) return *count;
  return std::thread::hardware_concurrency();
}

bool takes_blocks(std::size_t size, unsigned hardware_threads) {
  return size > kParallelAbove && hardware_threads >= kMinHardwareThreads;
}

namespace {

// One worker's deflate stream, reset for every block it takes.
class BlockEncoder {
 public:
  BlockEncoder() {
    const int rc = deflateInit2(&z_, kLevel, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_OK) {
      ready_ = true;
    } else {
      init_error_ =
          rc == Z_MEM_ERROR ? messages::out_of_memory() : messages::deflate_encoder_unavailable();
    }
  }
  ~BlockEncoder() {
    if (ready_) deflateEnd(&z_);
  }
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  // Compresses `input` after `prime` (the input bytes just before it, as the dictionary);
  // a block that is not the last ends on a byte boundary with no final-block bit.
  std::expected<Block, JexError> compress(std::span<const unsigned char> prime,
                                          std::span<const unsigned char> input, bool last) {
    if (!ready_) return std::unexpected(codec(init_error_));
    if (deflateReset(&z_) != Z_OK) return std::unexpected(codec(messages::compress_failed()));
    if (!prime.empty() &&
        deflateSetDictionary(&z_, prime.data(), static_cast<uInt>(prime.size())) != Z_OK) {
      return std::unexpected(codec(messages::compress_failed()));
    }
    // Room for the worst case plus the sync marker; grown only if zlib asks for more.
    std::size_t capacity = deflateBound(&z_, static_cast<uLong>(input.size())) + 64;
    Block block{std::make_unique_for_overwrite<unsigned char[]>(capacity), 0};
    z_.next_in = const_cast<unsigned char*>(input.data());
    z_.avail_in = static_cast<uInt>(input.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
      z_.next_out = block.bytes.get() + block.size;
      z_.avail_out = static_cast<uInt>(capacity - block.size);
      const int rc = deflate(&z_, flush);
      block.size = capacity - z_.avail_out;
      if (rc == Z_STREAM_ERROR) return std::unexpected(codec(messages::compress_failed()));
      if (last ? rc == Z_STREAM_END : z_.avail_out > 0) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return std::unexpected(codec(messages::compress_failed()));
      const std::size_t grown = capacity * 2;
      auto bigger = std::make_unique_for_overwrite<unsigned char[]>(grown);
      std::memcpy(bigger.get(), block.bytes.get(), block.size);
      block.bytes = std::move(bigger);
      capacity = grown;
    }
    return block;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
  std::string init_error_;
};

}  // namespace

std::expected<Deflated, JexError> deflate_blocks(std::span<const unsigned char> whole,
                                                 unsigned threads, std::size_t block_size,
                                                 std::size_t primed, bool last) {
  const std::span<const unsigned char> data = whole.subspan(primed);
  const std::size_t count = std::max<std::size_t>(1, (data.size() + block_size - 1) / block_size);
  Deflated result;
  std::vector<std::uint32_t> crcs;
  try {
    result.blocks.resize(count);
    crcs.resize(count);
  } catch (const std::bad_alloc&) {
    return std::unexpected(codec(messages::out_of_memory()));
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::optional<JexError> error;
  auto fail = [&](JexError e) {
    std::lock_guard lock(error_mutex);
    if (!failed.exchange(true)) error = std::move(e);
  };
  // Takes block indexes until none are left or a block has failed; nothing may escape a
  // worker thread, so allocation failures become the out-of-memory text.
  auto work = [&]() noexcept {
    try {
      BlockEncoder encoder;
      while (!failed.load(std::memory_order_relaxed)) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) break;
        const std::size_t start = i * block_size;
        const std::size_t len = std::min(block_size, data.size() - start);
        // Positions in `whole`, whose first `primed` bytes precede the piece.
        const std::size_t at = primed + start;
        const std::size_t prime_start = at > kPrimeSize ? at - kPrimeSize : 0;
        auto block = encoder.compress(whole.subspan(prime_start, at - prime_start),
                                      data.subspan(start, len), last && i + 1 == count);
        if (!block) {
          fail(std::move(block).error());
          break;
        }
        crcs[i] = libdeflate_crc32(0, data.data() + start, len);
        result.blocks[i] = std::move(*block);
      }
    } catch (const std::bad_alloc&) {
      fail(codec(messages::out_of_memory()));
    } catch (...) {
      fail(codec(messages::compress_failed()));
    }
  };

  {
    const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), count) - 1;
    std::vector<std::jthread> workers;
    try {
      workers.reserve(helpers);
      for (std::size_t t = 0; t < helpers; ++t) workers.emplace_back(work);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those started and this one still take every block.
    } catch (const std::bad_alloc&) {
    }
    work();
  }  // the workers are joined here
  if (failed.load()) return std::unexpected(std::move(*error));

  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = std::min(block_size, data.size() - i * block_size);
    crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(len));
  }
  result.crc = static_cast<std::uint32_t>(crc);
  return result;
}

}  // namespace blocks

}  // namespace jex::gzip
