// Query values written straight into the output against the JSON library's text for the
// value the tool would build of them (the lossy UTF-8 decoding, then dump with the
// replacing handler): seeded, over hostile bytes and every class of double. Reals are the
// shortest digits that read back, which the library's own digits are not always.
#include "output/json_string.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {
namespace {

using namespace std::string_literals;

std::string dumped(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string via_library(std::string_view text) {
  return dumped(platform::utf8::decode_lossy(text));
}

std::string written(std::string_view text) {
  std::string out = "prefix";
  append_json_string(out, text);
  return out.substr(6);
}

TEST(JsonString, WritesTheLibrarysTextForEveryKindOfByte) {
  for (const std::string& text :
       {""s, "plain ascii longer than one word"s, "\"\\/"s, "\b\f\n\r\t"s, "\0\x01\x1f\x20\x7f"s,
        // Escapes at each place of an eight-byte word.
        "a\"cdefgh\\jklmno\npqrstu\x01"s, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"s,
        "\xc2\x80\xc2\x9f\xef\xbf\xbd"s,
        // Not well-formed: a lone continuation, cut short at the end and before a quote,
        // overlong, a surrogate, past U+10FFFF, bytes no sequence starts with.
        "\x80"s, "abcdefg\xe2\x82"s, "\xe2\x82\"x"s, "\xc0\xaf"s, "\xed\xa0\x80 ok"s,
        "\xf4\x90\x80\x80"s, "\xf5\xff\xfe"s, "12345678\"\xc3"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_EQ(written(text), via_library(text));
  }
}

// Texts built of runs that each take another path: plain ASCII, what must be escaped,
// well-formed sequences of every length, and broken ones, at every offset in a word.
TEST(JsonString, MatchesTheLibraryOnSeededHostileTexts) {
  static const std::string kPieces[] = {"abcdefghijklmnop",
                                        "x",
                                        "\"",
                                        "\\",
                                        "\n",
                                        "\t",
                                        "\x1b",
                                        "\x7f",
                                        "\0"s,
                                        "\xc3\xa9",
                                        "\xe2\x82\xac",
                                        "\xf0\x9f\x98\x80",
                                        "\xc2\x85",
                                        "\xef\xbf\xbf",
                                        "\xf4\x8f\xbf\xbf",
                                        "\x80",
                                        "\xbf",
                                        "\xc0\x80",
                                        "\xc2",
                                        "\xe0\x80\x80",
                                        "\xe0\xa0",
                                        "\xed\xbf\xbf",
                                        "\xf0\x80\x80\x80",
                                        "\xf4\x90",
                                        "\xf8\x88\x80\x80\x80",
                                        "\xff"};
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = count(rng); i > 0; --i) text += kPieces[piece(rng)];
    // Every fourth text is random bytes, mostly ASCII.
    if (round % 4 == 0) {
      text.clear();
      for (int i = count(rng) * 3; i > 0; --i)
        text += static_cast<char>(byte(rng) % (round % 8 ? 256 : 128));
    }
    ASSERT_EQ(written(text), via_library(text)) << testing::PrintToString(text);
  }
}

// Long texts are written in pieces: sequences and escapes at every place of a piece's end,
// and a broken byte found only pieces after the start.
TEST(JsonString, MatchesTheLibraryOnLongTexts) {
  const std::string pattern = "\xe2\x82\xac\"ab\x01\xc3\xa9\xf0\x9f\x98\x80z\\";
  for (std::size_t shift = 0; shift < pattern.size() + 8; ++shift) {
    std::string text(shift, 'a');
    while (text.size() < 300'000) text += pattern;
    ASSERT_EQ(written(text), via_library(text)) << shift;
    text += "\xc3";
    ASSERT_EQ(written(text), via_library(text)) << shift;
  }
}

// The significant digits of a number's text: what comes before the exponent, without
// sign, point and the zeros that only place the point.
std::size_t significant_digits(std::string_view text) {
  text = text.substr(0, text.find('e'));
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  const auto last = text.find('.') == std::string_view::npos || text.ends_with(".0")
                        ? digits.find_last_not_of('0')
                        : digits.size() - 1;
  return last - first + 1;
}

std::string real(double v) {
  std::string out;
  append_json_real(out, v);
  return out;
}

std::string integer(std::int64_t v) {
  std::string out;
  append_json_integer(out, v);
  return out;
}

TEST(JsonString, WritesRealsInTheShortestFormThatReadsBack) {
  const double kInf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string_view> rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {100000000000000.0, "100000000000000.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {1e17, "1e+17"},
      {1.5e300, "1.5e+300"},
      {1e308, "1e+308"},
      {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {1e-4, "0.0001"},
      {1.25e-3, "0.00125"},
      {1e-5, "1e-05"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {9007199254740993.0, "9.007199254740992e+15"},
      // The JSON library writes 17 digits for these; 16 read back the same.
      {1.8048897807216648e16, "1.804889780721665e+16"},
      {-2.5229237582082789e-228, "-2.522923758208279e-228"},
      {kInf, "null"},
      {-kInf, "null"},
      {std::nan(""), "null"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(real(value), text) << value;
}

TEST(JsonString, WritesNumbersInTheLibrarysLayoutWithNoLongerDigits) {
  std::mt19937_64 rng(20261217);
  auto check = [](double v) {
    const std::string ours = real(v);
    const std::string library = dumped(v);
    if (ours == library) return;
    // Where the library's digits are not the shortest (or not the closest of the
    // shortest), ours read back the same with no more digits, in the same layout.
    ASSERT_TRUE(std::isfinite(v)) << library;
    EXPECT_EQ(std::strtod(ours.c_str(), nullptr), v) << ours;
    EXPECT_LE(significant_digits(ours), significant_digits(library)) << ours << " " << library;
    EXPECT_EQ(ours.find('e') == std::string::npos, library.find('e') == std::string::npos)
        << ours << " " << library;
  };
  for (int round = 0; round < 100000; ++round) {
    // Any bit pattern, so every exponent, subnormals, infinities and NaNs come up.
    const std::uint64_t bits = rng();
    check(std::bit_cast<double>(bits));
    // Whole numbers of every size, which keep ".0".
    check(std::trunc(std::ldexp(static_cast<double>(bits >> 11), round % 80 - 20)));
    const auto i = static_cast<std::int64_t>(bits);
    ASSERT_EQ(integer(i), dumped(i)) << i;
  }
  for (std::int64_t i :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(integer(i), dumped(i));
  }
}

}  // namespace
}  // namespace plotvane::cli
