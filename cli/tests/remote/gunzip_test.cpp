// The 1 GiB expansion cap and the decoder's failures.
#include "remote/gunzip.h"

#include <gtest/gtest.h>

#include "support/gzip_fixture.h"

namespace plotvane::cli {
namespace {

// Expands `compressed` into a writer that only counts.
CliResult<std::uint64_t> expand_counting(const std::string& compressed, std::uint64_t& received,
                                         std::uint64_t limit = kGunzipLimit) {
  // The source reads the caller's bytes in place through a span, so compressed must outlive the
  // expansion.
  jex::stream::Source source(
      std::span(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()), -1);
  // This sink does not fail, so an error in the result comes from the expansion itself. It counts
  // through a reference, which lets a test see how much was written even when the call returns an
  // error.
  auto sink = [&](std::string_view bytes) -> CliResult<void> {
    received += bytes.size();
    return {};
  };
  return gunzip_stream_limited(source, sink, limit);
}

TEST(Gunzip, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
  // One stream of 1 GiB + 1 bytes: over the real cap, and exactly at a cap one higher.
  const std::string compressed = testing::gzip_of_repeated(kGunzipLimit + 1);
  std::uint64_t received = 0;
  auto over = expand_counting(compressed, received);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), CliError::Kind::General);
  EXPECT_EQ(over.error().message(), "Extracted file exceeds 1 GiB");
  // The refusal may come after part of the output was delivered, but nothing beyond the limit may
  // reach the writer.
  EXPECT_LE(received, kGunzipLimit);

  // The helper adds to the counter and does not reset it, so the second run has to start from
  // zero.
  received = 0;
  auto exact = expand_counting(compressed, received, kGunzipLimit + 1);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(*exact, kGunzipLimit + 1);
  EXPECT_EQ(received, kGunzipLimit + 1);
}

TEST(Gunzip, ReportsCorruptAndTruncatedStreamsAsIoErrors) {
  const std::string good = testing::gzip_of(std::string(5000, 'q') + "tail");
  std::string corrupt = good;
  // Index 12 lies past the fixed 10-byte gzip header, so the header's leading fields stay intact
  // and the input is still recognised as gzip.
  corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
  std::string bad_check = good;
  // A gzip member ends with a 4-byte CRC followed by a 4-byte length. The sixth byte from the end
  // is in the CRC, so the data decodes fully and just the check fails.
  bad_check[bad_check.size() - 6] = static_cast<char>(bad_check[bad_check.size() - 6] ^ 1);
  const std::string truncated = good.substr(0, good.size() / 2);
  for (const auto& [bytes, text] : std::vector<std::pair<std::string, std::string>>{
           {truncated, "corrupt deflate stream"},
           {bad_check, "corrupt gzip stream does not have a matching checksum"}}) {
    std::uint64_t received = 0;
    auto result = expand_counting(bytes, received);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::Io);
    EXPECT_EQ(result.error().message(), text);
  }
  std::uint64_t received = 0;
  // Flipped bits can be noticed during decoding or not until the checksum, so the kind is checked
  // here and not the text.
  auto result = expand_counting(corrupt, received);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CliError::Kind::Io);
}

TEST(Gunzip, ReadsOnlyTheFirstMemberAndLeavesOtherBytesAlone) {
  // The gzip format lets members be joined end to end, but expansion stops after the first. Input
  // that lacks the two-byte gzip signature comes back unchanged, including a lone 0x1f, which is
  // half of it.
  const std::string two_members = testing::gzip_of("first ") + testing::gzip_of("second");
  EXPECT_EQ(*gunzip_limited(two_members), "first ");
  EXPECT_EQ(*gunzip_limited(""), "");
  EXPECT_EQ(*gunzip_limited("\x1f"), "\x1f");
  EXPECT_EQ(*gunzip_limited("plain text"), "plain text");
  EXPECT_EQ(*gunzip_limited(testing::gzip_of("")), "");
}

}  // namespace
}  // namespace plotvane::cli
