// Whole-input gzip members: small inputs in one call, large ones in blocks compressed on
// several threads and joined into one member that every gzip reader decodes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "jex/gzip_codec.h"
#include "storage/sessions/gzip_blocks.h"
#include "support/storage_scratch.h"

namespace jex::gzip {
namespace {

using test::Bytes;
using test::ScratchDir;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Text-like runs, random runs and zero runs in turn, so blocks differ in how well they pack.
Bytes mixed_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  static const std::string words[] = {"element ", "layer ", "0.125 ", "style ", "\"id\": ", "\n"};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    const std::size_t run = std::min<std::size_t>(size - out.size(), 1 + rng() % (200 * KiB));
    switch (rng() % 3) {
      case 0:
        for (const std::size_t end = out.size() + run; out.size() < end;) {
          const std::string& w = words[rng() % std::size(words)];
          const std::size_t n = std::min(w.size(), end - out.size());
          out.insert(out.end(), w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
        }
        break;
      case 1:
        for (std::size_t i = 0; i < run; ++i) out.push_back(static_cast<unsigned char>(rng()));
        break;
      default:
        out.insert(out.end(), run, 0);
    }
  }
  return out;
}

struct Decoded {
  Bytes bytes;
  std::size_t left_over = 0;  // input bytes after the end of the stream
};

// Inflates one stream (raw with -15, gzip with 15 + 16); nullopt on any decoding error or a
// stream that does not end.
std::optional<Decoded> inflate_all(const Bytes& in, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  Decoded out;
  z.next_in = const_cast<unsigned char*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  unsigned char chunk[256 * 1024];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.bytes.insert(out.bytes.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  out.left_over = z.avail_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

Bytes member_of(const Bytes& data, const ScratchDir& dir) {
  const std::string path = (dir / "member.gz").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  stream::Writer writer(fd, kInputBufferSize);
  EXPECT_TRUE(write_member(data, writer).has_value());
  EXPECT_TRUE(writer.flush().has_value());
  ::close(fd);
  return test::read_bytes(dir / "member.gz");
}

Bytes joined(const blocks::Deflated& deflated) {
  Bytes out;
  for (const blocks::Block& b : deflated.blocks)
    out.insert(out.end(), b.view().begin(), b.view().end());
  return out;
}

TEST(GzipMember, EverySizeIsOneFixedHeaderMemberDecodingToTheInput) {
  const std::size_t sizes[] = {
      0, 1, 100 * KiB, blocks::kBlockSize, blocks::kParallelAbove + 1, 12 * MiB + 12345};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    ScratchDir dir("gzip-member");
    const Bytes data = mixed_bytes(size, static_cast<unsigned>(size));
    const Bytes member = member_of(data, dir);
    ASSERT_GE(member.size(), kHeader.size() + 8);
    EXPECT_TRUE(std::equal(kHeader.begin(), kHeader.end(), member.begin()));
    auto decoded = inflate_all(member, 15 + 16);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->left_over, 0u) << "bytes after the trailer";
    EXPECT_TRUE(decoded->bytes == data);
  }
}

TEST(GzipMember, LargeMemberDecodesWithTheGzipToolAndPython) {
  ScratchDir dir("gzip-member-tools");
  const Bytes data = mixed_bytes(9 * MiB + 7, 7);
  const Bytes member = member_of(data, dir);
  const std::string gz = (dir / "member.gz").string();
  const std::string by_gzip = (dir / "by-gzip").string();
  const std::string by_python = (dir / "by-python").string();
  ASSERT_EQ(std::system(("gzip -dc < '" + gz + "' > '" + by_gzip + "'").c_str()), 0);
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import gzip,sys; open(sys.argv[2],\"wb\").write("
                         "gzip.decompress(open(sys.argv[1],\"rb\").read()))' '" +
                         gz + "' '" + by_python + "'")
                            .c_str()),
            0);
  EXPECT_TRUE(test::read_bytes(dir / "by-gzip") == data);
  EXPECT_TRUE(test::read_bytes(dir / "by-python") == data);
}

// The compressor counts the CPUs the process may use, not those the machine has.
TEST(GzipMember, ThreadsFollowTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned usable = blocks::usable_threads();
  const bool blocked = blocks::takes_blocks(64 * MiB, usable);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable, 1u);
  EXPECT_FALSE(blocked);
  EXPECT_EQ(blocks::usable_threads(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

TEST(GzipMember, LargeInputIsCompressedInBlocksTheSameOnAnyNumberOfThreads) {
  if (blocks::usable_threads() < blocks::kMinHardwareThreads) {
    GTEST_SKIP() << "too few hardware threads for the blocked path";
  }
  ScratchDir dir("gzip-member-blocks");
  const Bytes data = mixed_bytes(12 * MiB + 12345, 3);
  auto one = blocks::deflate_blocks(data, 1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->blocks.size(), 13u);
  EXPECT_EQ(one->crc,
            static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  const Bytes stream = joined(*one);
  for (unsigned threads : {2u, 3u, 8u}) {
    auto many = blocks::deflate_blocks(data, threads);
    ASSERT_TRUE(many.has_value());
    EXPECT_TRUE(joined(*many) == stream) << threads << " threads";
    EXPECT_EQ(many->crc, one->crc);
  }
  // The member written from memory holds exactly that stream between header and trailer.
  const Bytes member = member_of(data, dir);
  ASSERT_EQ(member.size(), kHeader.size() + stream.size() + 8);
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), member.begin() + kHeader.size()));
}

// The member streamed a few blocks at a time against the member of the whole input in blocks:
// at sizes around the piece (2 blocks a thread) and its multiples, seeded contents and
// thread counts, the bytes are the same, and every gzip reader gets the input back.
TEST(GzipMember, AMemberEncodedInPiecesIsTheBlockedMemberOfTheWholeInput) {
  ScratchDir dir("gzip-member-pieces");
  std::mt19937 rng(57);
  for (unsigned threads : {2u, 3u}) {
    const std::size_t piece = std::size_t{threads} * 2 * blocks::kBlockSize;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1,
                             2 * piece + blocks::kPrimeSize - 1, piece + 1 + rng() % piece}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << size << " bytes");
      const Bytes data = mixed_bytes(size, static_cast<unsigned>(rng()));
      const std::string path = (dir / "input").string();
      test::write_bytes(dir / "input", data);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      stream::Source source({}, fd);
      Bytes streamed;
      auto w = encode_member_in_pieces(source, threads, [&](std::span<const unsigned char> p) {
        streamed.insert(streamed.end(), p.begin(), p.end());
        return stream::IoResult{};
      });
      ::close(fd);
      ASSERT_TRUE(w.has_value()) << w.error().detail();
      auto whole = blocks::deflate_blocks(data, threads);
      ASSERT_TRUE(whole.has_value());
      const Bytes stream = joined(*whole);
      ASSERT_EQ(streamed.size(), kHeader.size() + stream.size() + 8);
      EXPECT_TRUE(std::equal(stream.begin(), stream.end(), streamed.begin() + kHeader.size()));
      auto decoded = inflate_all(streamed, 15 + 16);
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(decoded->left_over, 0u);
      EXPECT_TRUE(decoded->bytes == data);
    }
  }
}

TEST(GzipMember, BlocksArePrimedWithThePrecedingInputAndEndByteAligned) {
  // A 16 KiB random pattern repeated: only a block that sees the input before it can refer
  // back instead of storing the pattern again.
  std::mt19937 rng(11);
  Bytes pattern(16 * KiB);
  for (auto& b : pattern) b = static_cast<unsigned char>(rng());
  Bytes data;
  while (data.size() < 6 * MiB) data.insert(data.end(), pattern.begin(), pattern.end());
  auto deflated = blocks::deflate_blocks(data, 4, 64 * KiB);
  ASSERT_TRUE(deflated.has_value());
  ASSERT_EQ(deflated->blocks.size(), 96u);
  for (std::size_t i = 0; i + 1 < deflated->blocks.size(); ++i) {
    auto v = deflated->blocks[i].view();
    ASSERT_GE(v.size(), 4u);
    const Bytes tail(v.end() - 4, v.end());
    EXPECT_EQ(tail, (Bytes{0x00, 0x00, 0xFF, 0xFF}))
        << "block " << i << " ends without a sync marker";
  }
  const Bytes stream = joined(*deflated);
  EXPECT_LT(stream.size(), 64 * KiB);
  auto decoded = inflate_all(stream, -15);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->left_over, 0u);
  EXPECT_TRUE(decoded->bytes == data);
}

}  // namespace
}  // namespace jex::gzip
