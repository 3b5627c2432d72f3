#include "jex/convert/kinds.h"

#include <cfloat>
#include <cmath>

#include "support/try.h"

namespace jex::convert {

float to_f32(double d) {
  if (std::isnan(d)) return static_cast<float>(d);
  double a = std::fabs(d);
  if (a <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
  // Past FLT_MAX, values below FLT_MAX + half an ulp still round down to FLT_MAX.
  const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  float r = a < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
  return d < 0 ? -r : r;
}

std::int32_t saturate_to_i32(double d) {
  if (std::isnan(d)) return 0;
  double t = std::trunc(d);
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(t);
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

Conv<std::int64_t> integer_in_range(const Value& v, std::int64_t lo, std::int64_t hi,
                                    std::string_view expected) {
  if (v.is_unsigned()) {
    std::uint64_t u = v.as_unsigned();
    if (hi >= 0 && u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int64_t>(u);
    return fail(invalid_value(describe(v), expected));
  }
  if (v.is_signed()) {
    std::int64_t i = v.as_signed();
    if (i >= lo && i <= hi) return i;
    return fail(invalid_value(describe(v), expected));
  }
  return fail(invalid_type(describe(v), expected));
}

Conv<std::uint64_t> unsigned_in_range(const Value& v, std::uint64_t hi, std::string_view expected) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() <= hi) return v.as_unsigned();
    return fail(invalid_value(describe(v), expected));
  }
  if (v.is_signed()) return fail(invalid_value(describe(v), expected));
  return fail(invalid_type(describe(v), expected));
}

Conv<double> number_from_value(const Value& v, std::string_view expected) {
  if (v.type() == Value::Type::F64) return v.as_f64();
  if (v.is_unsigned()) return static_cast<double>(v.as_unsigned());
  if (v.is_signed()) return static_cast<double>(v.as_signed());
  return fail(invalid_type(describe(v), expected));
}

Conv<std::int32_t> LenientI32::from_value(const Value& v) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() <= 2147483647u) return static_cast<std::int32_t>(v.as_unsigned());
    return fail(std::string(kNumberTooLarge));
  }
  if (v.is_signed()) {
    std::int64_t i = v.as_signed();
    if (i < -2147483648LL) return fail(std::string(kNumberTooSmall));
    if (i > 2147483647LL) return fail(std::string(kNumberTooLarge));
    return static_cast<std::int32_t>(i);
  }
  if (v.type() == Value::Type::F64) return saturate_to_i32(v.as_f64());
  return fail(invalid_type(describe(v), expected));
}

Conv<std::vector<std::int32_t>> LenientI32List::from_value(const Value& v) {
  if (v.type() != Value::Type::List) return fail(invalid_type(describe(v), expected));
  std::vector<std::int32_t> out;
  out.reserve(v.as_list().size());
  for (const Value& item : v.as_list()) {
    auto r = LenientI32::from_value(item);
    JEX_TRY(r);
    out.push_back(*r);
  }
  return out;
}

Conv<std::string> Text::from_value(const Value& v) {
  if (v.type() == Value::Type::Text) return v.as_string();
  if (v.type() == Value::Type::Bytes) {
    if (is_valid_utf8(v.as_string())) return v.as_string();
    return fail(invalid_value("byte array", expected));
  }
  return fail(invalid_type(describe(v), expected));
}

Conv<Bytes> ByteString::from_value(const Value& v) {
  if (v.type() == Value::Type::Bytes || v.type() == Value::Type::Text) {
    const std::string& s = v.as_string();
    return Bytes(s.begin(), s.end());
  }
  if (v.type() == Value::Type::List) {
    Bytes out;
    out.reserve(v.as_list().size());
    for (const Value& item : v.as_list()) {
      auto b = U8::from_value(item);
      JEX_TRY(b);
      out.push_back(*b);
    }
    return out;
  }
  return fail(invalid_type(describe(v), expected));
}

}  // namespace jex::convert
