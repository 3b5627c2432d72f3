// The check, after a record is read, that no required real holds NaN. Such a real is stored
// in a column that keeps NaN as NULL, and reading the document back refuses the NULL: the
// value is refused before anything is written instead. Walks the record's description into
// nested and flattened records; lists are not walked (their numbers are stored as blobs,
// which keep NaN).
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <string_view>
#include <type_traits>

#include "jex/convert/errors.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"

namespace jexpy {

namespace nan_check {

namespace jc = jex::convert;

template <class K>
struct NestedRecord : std::false_type {};
template <class S>
struct NestedRecord<jc::Rec<S>> : std::true_type {
  using record = S;
};

template <class K>
struct OptionalNestedRecord : std::false_type {};
template <class S>
struct OptionalNestedRecord<jc::Opt<jc::Rec<S>>> : std::true_type {
  using record = S;
};

template <class R>
jc::Conv<void> refuse_nan_in(const R& record);

template <class Kind, class T>
jc::Conv<void> refuse_nan_value(const T& value, std::string_view key) {
  if constexpr (std::is_same_v<Kind, jc::F64> || std::is_same_v<Kind, jc::F32>) {
    if (std::isnan(value)) {
      return jc::fail(jc::invalid_value(jc::describe_float(static_cast<double>(value)),
                                        fmt::format("a number for `{}`", key)));
    }
  } else if constexpr (NestedRecord<Kind>::value) {
    return refuse_nan_in<typename NestedRecord<Kind>::record>(value);
  } else if constexpr (OptionalNestedRecord<Kind>::value) {
    if (value) return refuse_nan_in<typename OptionalNestedRecord<Kind>::record>(*value);
  }
  return {};
}

template <class F>
concept HasKey = requires(const F& f) {
  f.key;
};

template <class R>
jc::Conv<void> refuse_nan_in(const R& record) {
  jc::Conv<void> result;
  jc::for_each_field<R>([&](auto I) {
    using F = jc::field_at<R, I>;
    const auto& field = std::get<I>(jc::Record<R>::fields);
    if constexpr (HasKey<F>) {
      result = refuse_nan_value<typename F::kind>(record.*F::member, field.key);
    } else {
      result = refuse_nan_in<typename F::group>(record.*F::member);
    }
    return result.has_value();
  });
  return result;
}

}  // namespace nan_check

using nan_check::refuse_nan_in;

}  // namespace jexpy
