// Field kinds of the model records and how each is read from an element value.
// A kind is a tag type with `type` (the C++ member type), `expected` (the phrase an
// error names) and `from_value`. The Python side adds direct reading and building for
// each kind (jexpy-native, convert/py_kinds.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jex/convert/errors.h"
#include "jex/model/value.h"

namespace jex::convert {

// Nearest 32-bit float; beyond the 32-bit range the result is an infinity.
float to_f32(double d);
// Truncates toward zero and clamps to the i32 range; NaN gives 0.
std::int32_t saturate_to_i32(double d);
bool is_valid_utf8(std::string_view s);

// Reads an integer node that must lie in [lo, hi]: out of range fails with the
// invalid-value text, any other node with the invalid-type text, both naming `expected`.
Conv<std::int64_t> integer_in_range(const Value& v, std::int64_t lo, std::int64_t hi,
                                    std::string_view expected);
Conv<std::uint64_t> unsigned_in_range(const Value& v, std::uint64_t hi, std::string_view expected);
// A number node (integer or float) as f64; other nodes fail naming `expected`.
Conv<double> number_from_value(const Value& v, std::string_view expected);

struct F64 {
  using type = double;
  static constexpr std::string_view expected = "f64";
  static Conv<type> from_value(const Value& v) { return number_from_value(v, expected); }
};

struct F32 {
  using type = float;
  static constexpr std::string_view expected = "f32";
  static Conv<type> from_value(const Value& v) {
    auto d = number_from_value(v, expected);
    if (!d) return std::unexpected(d.error());
    return to_f32(*d);
  }
};

struct I32 {
  using type = std::int32_t;
  static constexpr std::string_view expected = "i32";
  static Conv<type> from_value(const Value& v) {
    auto i = integer_in_range(v, std::numeric_limits<type>::min(), std::numeric_limits<type>::max(),
                              expected);
    if (!i) return std::unexpected(i.error());
    return static_cast<type>(*i);
  }
};

struct I64 {
  using type = std::int64_t;
  static constexpr std::string_view expected = "i64";
  static Conv<type> from_value(const Value& v) {
    return integer_in_range(v, std::numeric_limits<type>::min(), std::numeric_limits<type>::max(),
                            expected);
  }
};

struct U8 {
  using type = std::uint8_t;
  static constexpr std::string_view expected = "u8";
  static Conv<type> from_value(const Value& v) {
    auto u = unsigned_in_range(v, 255, expected);
    if (!u) return std::unexpected(u.error());
    return static_cast<type>(*u);
  }
};

struct U32 {
  using type = std::uint32_t;
  static constexpr std::string_view expected = "u32";
  static Conv<type> from_value(const Value& v) {
    auto u = unsigned_in_range(v, std::numeric_limits<type>::max(), expected);
    if (!u) return std::unexpected(u.error());
    return static_cast<type>(*u);
  }
};

// Integers within the i32 range as they are, floats truncated and clamped.
struct LenientI32 {
  using type = std::int32_t;
  static constexpr std::string_view expected = "integer or float representable as i32";
  static Conv<type> from_value(const Value& v);
};

// A list of lenient i32 (inside elements only).
struct LenientI32List {
  using type = std::vector<std::int32_t>;
  static constexpr std::string_view expected =
      "a sequence of integers or floats representable as i32";
  static Conv<type> from_value(const Value& v);
};

struct Bool {
  using type = bool;
  static constexpr std::string_view expected = "a boolean";
  static Conv<type> from_value(const Value& v) {
    if (v.type() == Value::Type::Bool) return v.as_bool();
    return fail(invalid_type(describe(v), expected));
  }
};

struct Text {
  using type = std::string;
  static constexpr std::string_view expected = "a string";
  static Conv<type> from_value(const Value& v);
};

// A byte string: bytes as they are, a text as its UTF-8, or a list of integers 0..255.
struct ByteString {
  using type = Bytes;
  static constexpr std::string_view expected = "byte array";
  static Conv<type> from_value(const Value& v);
};

template <class K>
struct Opt {
  using type = std::optional<typename K::type>;
  using inner = K;
  static constexpr std::string_view expected = K::expected;
  static Conv<type> from_value(const Value& v) {
    if (v.is_null()) return type{};
    auto r = K::from_value(v);
    if (!r) return std::unexpected(r.error());
    return type(std::move(*r));
  }
};

template <class K>
struct ListOf {
  using type = std::vector<typename K::type>;
  using item = K;
  static constexpr std::string_view expected = "a sequence";
  static Conv<type> from_value(const Value& v) {
    if (v.type() != Value::Type::List) return fail(invalid_type(describe(v), expected));
    type out;
    out.reserve(v.as_list().size());
    for (const Value& item : v.as_list()) {
      auto r = K::from_value(item);
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// An integer-code enumeration: an i32 that must be one of the listed codes.
template <std::int32_t... Listed>
struct Code {
  using type = std::int32_t;
  static constexpr std::string_view expected = "i32";
  static constexpr std::array<std::int32_t, sizeof...(Listed)> codes = [] {
    std::array<std::int32_t, sizeof...(Listed)> a{Listed...};
    std::sort(a.begin(), a.end());
    return a;
  }();
  static bool listed(std::int64_t v) {
    return std::find(codes.begin(), codes.end(), v) != codes.end();
  }
  static Conv<type> check(std::int32_t v) {
    if (listed(v)) return v;
    return fail(invalid_code(v, codes));
  }
  static Conv<type> from_value(const Value& v) {
    auto i = I32::from_value(v);
    if (!i) return std::unexpected(i.error());
    return check(*i);
  }
};

// A fixed-length array of n f64 (the vectors of the 3D viewer state).
template <std::size_t N>
struct FixedArray {
  using type = std::array<double, N>;
  static constexpr std::string_view expected = "an array";
  static Conv<type> from_value(const Value& v) {
    if (v.type() != Value::Type::List) return fail(invalid_type(describe(v), array_of_length(N)));
    const auto& items = v.as_list();
    type out{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= items.size()) return fail(invalid_length(items.size(), array_of_length(N)));
      auto d = F64::from_value(items[i]);
      if (!d) return std::unexpected(d.error());
      out[i] = *d;
    }
    if (items.size() > N) return fail(invalid_length(items.size(), elements_in_sequence(N)));
    return out;
  }
};

template <class K>
inline constexpr bool is_optional_kind = false;
template <class K>
inline constexpr bool is_optional_kind<Opt<K>> = true;

}  // namespace jex::convert
