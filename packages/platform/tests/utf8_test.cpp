/*
 * Checks the UTF-8 helpers against tables of byte strings, with non-ASCII text written as hex
 * escapes so that the encoding of the source plays no part. The tables cover trimming, validation
 * together with lossy decoding, and counting, padding and cutting by scalar value. A row runs
 * through each helper of its group, so that the helpers are held to the same view of the text.
 */
#include "plotvane/platform/utf8.h"

#include <gtest/gtest.h>

namespace plotvane::platform::utf8 {
namespace {

TEST(Utf8, TrimsExactlyTheWhiteSpaceCodePoints) {
  struct Row {
    const char* text;
    const char* trimmed;
  };
  const Row rows[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                                  // U+0085, U+00A0
      {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},                          // U+1680, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF", "x"},              // U+2028, U+2029, U+202F
      {"\xE2\x81\x9Fx\xE3\x80\x80", "x"},                          // U+205F, U+3000
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {"  a b  ", "a b"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(trim_white_space(row.text), row.trimmed) << row.text;
  // Blankness uses the same set as trimming: U+3000 counts, U+200B does not.
  EXPECT_TRUE(is_blank(" \xE3\x80\x80\t"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));
}

TEST(Utf8, RejectsIllFormedSequencesAndReplacesEachMaximalSubpart) {
  struct Row {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // U+FFFD, the replacement character, encoded in UTF-8.
  const std::string fffd = "\xEF\xBF\xBD";
  // One mark stands for the longest piece that could still begin a valid sequence. F0 9F 98 is a
  // good start cut short and gives one mark. In E0 80 AF the 80 may not follow E0, so no two bytes
  // belong together and there are three marks.
  const Row rows[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", true, "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80"},
      {"a\xE6\xBC", false, "a" + fffd},                        // truncated: one subpart
      {"\xF0\x9F\x98", false, fffd},                           // truncated 4-byte form
      {"\xC0\xAF", false, fffd + fffd},                        // overlong '/'
      {"\xE0\x80\xAF", false, fffd + fffd + fffd},             // overlong 3-byte form
      {"\xED\xA0\x80", false, fffd + fffd + fffd},             // surrogate U+D800
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\x80x", false, fffd + "x"},                            // lone continuation
      {"\xFF", false, fffd},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_valid(row.bytes), row.valid) << row.bytes;
    EXPECT_EQ(decode_lossy(row.bytes), row.lossy) << row.bytes;
  }
  // The offset is where the broken sequence starts, not where the missing byte was noticed: a and
  // b take 0 and 1, so C3 is at 2.
  EXPECT_EQ(first_invalid_offset("ab\xC3"), 2u);
}

TEST(Utf8, CountsPadsAndCutsByScalarNeverInsideOne) {
  struct Row {
    const char* text;
    std::size_t scalars, utf16;
    const char* padded4;
    const char* last1;
  };
  // Widths are counted in scalars, not in bytes or UTF-16 units. U+1F600 takes four bytes and two
  // UTF-16 units but is one scalar, so padding to 4 adds three spaces. "abcdef" is already longer
  // than 4 and is not cut.
  const Row rows[] = {
      {"\xC3\xA9", 1, 1, "\xC3\xA9   ", "\xC3\xA9"},
      {"\xE6\xBC\xA2", 1, 1, "\xE6\xBC\xA2   ", "\xE6\xBC\xA2"},
      {"\xF0\x9F\x98\x80", 1, 2, "\xF0\x9F\x98\x80   ", "\xF0\x9F\x98\x80"},
      {"a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", 4, 5, "a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80",
       "\xF0\x9F\x98\x80"},
      {"abcdef", 6, 6, "abcdef", "f"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(count_scalars(row.text), row.scalars) << row.text;
    EXPECT_EQ(count_utf16_units(row.text), row.utf16) << row.text;
    EXPECT_EQ(pad_right(row.text, 4), row.padded4) << row.text;
    EXPECT_EQ(last_scalars(row.text, 1), row.last1) << row.text;
  }
  // Asking for more scalars than there are gives the whole text.
  EXPECT_EQ(last_scalars("ab", 5), "ab");
  // Two scalars are three bytes here, C3 A9 and x; a cut after two bytes would lose the x.
  EXPECT_EQ(first_scalars("\xC3\xA9xyz", 2), "\xC3\xA9x");
}

}  // namespace
}  // namespace plotvane::platform::utf8
