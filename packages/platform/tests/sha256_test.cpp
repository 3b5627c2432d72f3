/*
 * Checks SHA-256 against known digests, both through the one-call function and through the
 * incremental class, which has to carry a partly filled block from one update to the next.
 */
#include "plotvane/platform/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotvane::platform {
namespace {

// The FIPS 180-2 examples; a long message fed in uneven pieces must give the digest of
// the whole, whatever the block boundaries.
TEST(Sha256, GivesTheStandardDigestsWholeAndInPieces) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes whole";
    Sha256 pieces;
    std::size_t at = 0;
    // Steps of 1, 4, 13, 40, 121 and so on keep shifting the cuts against the 64-byte blocks. The
    // 56-byte message goes in as 1, 4, 13 and 38. The empty message skips the loop, so hex() is
    // also tested with no update at all.
    for (std::size_t step = 1; at < c.message.size(); step = step * 3 + 1) {
      const std::size_t n = std::min(step, c.message.size() - at);
      pieces.update(std::string_view(c.message).substr(at, n));
      at += n;
    }
    EXPECT_EQ(pieces.hex(), c.digest) << c.message.size() << " bytes in pieces";
  }
}

}  // namespace
}  // namespace plotvane::platform
