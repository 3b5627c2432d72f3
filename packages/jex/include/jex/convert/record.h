// Record descriptions and the generic record reader over element values.
//
// Each model record is described once, by specialising `Record<R>`:
//
//   template <> struct Record<jex::JexPoint> {
//     static constexpr std::string_view name = "JexPoint";   // message name
//     static constexpr auto fields = std::make_tuple(
//         field<&JexPoint::x, F64>("x"),
//         field<&JexPoint::y, F64>("y"),
//         field<&JexPoint::mirroring, Opt<Code<10, 11, 12>>>("mirroring"));
//   };
//
// The tuple is the declaration order: the order of the built dict's keys, of the
// missing-field checks and of the list form. `flatten<&R::group>()` places a flattened
// group (`flattened_field<&R::m, Kind>("key")` a group of one plain member);
// `defaulted<...>` marks a field whose missing key keeps the member's initial value;
// `omit_when_absent<...>` marks an optional key the builder leaves out when absent.
// The element-value reader below, the direct Python reader and the Python builder
// (jexpy-native, convert/py_record.h) all walk this one description.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "jex/convert/errors.h"
#include "jex/convert/kinds.h"
#include "jex/model/value.h"

namespace jex::convert {

template <class R>
struct Record;  // specialised per record

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

template <class C, class M>
M member_type_helper(M C::*);
template <auto Member>
using member_type = decltype(member_type_helper(Member));

template <auto Member, class Kind>
struct Field {
  using kind = Kind;
  static constexpr auto member = Member;
  static constexpr bool flattened = false;
  std::string_view key;
  Presence presence;
  bool omit_when_absent = false;
};

template <auto Member>
struct Flat {
  using group = member_type<Member>;
  static constexpr auto member = Member;
  static constexpr bool flattened = true;
};

// A flattened group of exactly one field, kept as a plain member: its key is matched only
// among the pairs the enclosing record kept, after the record's own missing-field checks and
// in declaration order with the other groups (the stack base's opacity).
template <auto Member, class Kind>
struct FlatField {
  using kind = Kind;
  static constexpr auto member = Member;
  static constexpr bool flattened = true;
  std::string_view key;
  Presence presence;
  bool omit_when_absent = false;
};

template <class F>
inline constexpr bool is_flat_field = false;
template <auto Member, class Kind>
inline constexpr bool is_flat_field<FlatField<Member, Kind>> = true;

template <auto Member, class Kind>
constexpr Field<Member, Kind> field(std::string_view key) {
  static_assert(std::is_same_v<member_type<Member>, typename Kind::type>,
                "the kind's type must be the member's type");
  return {key, is_optional_kind<Kind> ? Presence::Optional : Presence::Required};
}
template <auto Member, class Kind>
constexpr Field<Member, Kind> defaulted(std::string_view key) {
  static_assert(std::is_same_v<member_type<Member>, typename Kind::type>);
  return {key, Presence::Defaulted};
}
template <auto Member, class Kind>
constexpr Field<Member, Kind> omit_when_absent(std::string_view key) {
  static_assert(std::is_same_v<member_type<Member>, typename Kind::type> && is_optional_kind<Kind>);
  return {key, Presence::Optional, true};
}
template <auto Member>
constexpr Flat<Member> flatten() {
  return {};
}
template <auto Member, class Kind>
constexpr FlatField<Member, Kind> flattened_field(std::string_view key) {
  static_assert(std::is_same_v<member_type<Member>, typename Kind::type>,
                "the kind's type must be the member's type");
  return {key, is_optional_kind<Kind> ? Presence::Optional : Presence::Required};
}

// Compile-time facts about a description.
template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>>;

template <class R, std::size_t I>
using field_at = std::tuple_element_t<I, std::decay_t<decltype(Record<R>::fields)>>;

template <class R>
constexpr bool has_flattened = []<std::size_t... I>(std::index_sequence<I...>) {
  return (field_at<R, I>::flattened || ...);
}
(std::make_index_sequence<field_count<R>>{});

// Calls f(std::integral_constant<size_t, I>) for every field index, in order, until f
// returns false.
template <class R, class F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    static_cast<void>((f(std::integral_constant<std::size_t, I>{}) && ...));
  }
  (std::make_index_sequence<field_count<R>>{});
}

template <class R>
std::string_view field_key(std::size_t index) {
  std::string_view key;
  for_each_field<R>([&](auto I) {
    if (I == index) {
      if constexpr (!field_at<R, I>::flattened) key = std::get<I>(Record<R>::fields).key;
      return false;
    }
    return true;
  });
  return key;
}

// Index of the own (not flattened) field whose key is `key`, or -1.
template <class R>
int own_field_index(std::string_view key) {
  int found = -1;
  for_each_field<R>([&](auto I) {
    if constexpr (!field_at<R, I>::flattened) {
      if (std::get<I>(Record<R>::fields).key == key) {
        found = static_cast<int>(I);
        return false;
      }
    }
    return true;
  });
  return found;
}

// Which fields of R a mapping has given so far (on the stack: this runs for every record).
template <class R>
using SeenFields = std::array<bool, field_count<R>>;

// Checks, in declaration order, that every required own field was seen.
template <class R>
Conv<void> check_missing(const SeenFields<R>& seen) {
  Conv<void> result;
  for_each_field<R>([&](auto I) {
    if constexpr (!field_at<R, I>::flattened) {
      const auto& f = std::get<I>(Record<R>::fields);
      if (f.presence == Presence::Required && !seen[I]) {
        result = fail(missing_field(f.key));
        return false;
      }
    }
    return true;
  });
  return result;
}

template <class R>
Conv<R> read_record_value(const Value& v);

// The kind used to read a nested record: mapping form, or list form where allowed.
template <class R>
struct Rec {
  using type = R;
  static constexpr std::string_view expected = Record<R>::name;
  static Conv<type> from_value(const Value& v) { return read_record_value<R>(v); }
};

namespace detail {

template <class R, std::size_t I>
Conv<void> read_field_value(R& out, const Value& v) {
  using F = field_at<R, I>;
  auto r = F::kind::from_value(v);
  if (!r) return std::unexpected(r.error());
  out.*F::member = std::move(*r);
  return {};
}

template <class R>
Conv<void> read_field_value_at(R& out, std::size_t index, const Value& v) {
  Conv<void> result;
  for_each_field<R>([&](auto I) {
    if (I != index) return true;
    if constexpr (!field_at<R, I>::flattened) result = read_field_value<R, I>(out, v);
    return false;
  });
  return result;
}

// Reads a one-field group from the pairs its record kept.
template <class R, std::size_t I>
Conv<void> read_flat_field_value(R& out, std::span<const ValueEntry* const> kept) {
  using F = field_at<R, I>;
  const auto& f = std::get<I>(Record<R>::fields);
  bool seen = false;
  for (const ValueEntry* pair : kept) {
    const Value& key = pair->key;
    if (key.type() != Value::Type::Text && key.type() != Value::Type::Bytes) continue;
    if (key.as_string() != f.key) continue;
    if (seen) return fail(duplicate_field(f.key));
    seen = true;
    auto r = F::kind::from_value(pair->value);
    if (!r) return std::unexpected(r.error());
    out.*F::member = std::move(*r);
  }
  if (!seen && f.presence == Presence::Required) return fail(missing_field(f.key));
  return {};
}

// Reads the flattened groups of R, in declaration order, from the pairs R kept.
template <class R>
Conv<void> read_groups_value(R& out, std::span<const ValueEntry* const> kept);

}  // namespace detail

// Reads the fields of R from mapping pairs (an element value's mapping, or the pairs an
// enclosing record kept for its flattened groups), then its own missing-field checks,
// then its flattened groups from the pairs it did not know.
template <class R>
Conv<void> read_pairs_value(R& out, std::span<const ValueEntry* const> pairs) {
  constexpr std::size_t n = field_count<R>;
  SeenFields<R> seen{};
  std::vector<const ValueEntry*> kept;
  for (const ValueEntry* pair : pairs) {
    const Value& key = pair->key;
    int index = -1;
    using T = Value::Type;
    switch (key.type()) {
      case T::Text:
      case T::Bytes:
        index = own_field_index<R>(key.as_string());
        if (index < 0) {
          if constexpr (has_flattened<R>) kept.push_back(pair);
          continue;
        }
        break;
      case T::U8:
      case T::U64:
        // A position selects a field only in records without flattened groups.
        if constexpr (has_flattened<R>) {
          continue;
        } else {
          if (key.as_unsigned() >= n) continue;
          index = static_cast<int>(key.as_unsigned());
        }
        break;
      default:
        return fail(invalid_type(describe(key), "field identifier"));
    }
    auto i = static_cast<std::size_t>(index);
    if (seen[i]) return fail(duplicate_field(field_key<R>(i)));
    seen[i] = true;
    if (auto r = detail::read_field_value_at(out, i, pair->value); !r) return r;
  }
  if (auto r = check_missing<R>(seen); !r) return r;
  if constexpr (has_flattened<R>) return detail::read_groups_value(out, kept);
  return {};
}

template <class R>
Conv<void> detail::read_groups_value(R& out, std::span<const ValueEntry* const> kept) {
  Conv<void> result;
  for_each_field<R>([&](auto I) {
    using F = field_at<R, I>;
    if constexpr (is_flat_field<F>) {
      result = read_flat_field_value<R, I>(out, kept);
      return result.has_value();
    } else if constexpr (F::flattened) {
      result = read_pairs_value<typename F::group>(out.*F::member, kept);
      return result.has_value();
    }
    return true;
  });
  return result;
}

template <class R>
Conv<R> read_list_value(const ValueList& items) {
  constexpr std::size_t n = field_count<R>;
  R out{};
  Conv<void> result;
  for_each_field<R>([&](auto I) {
    using F = field_at<R, I>;
    if constexpr (!F::flattened) {
      if (I >= items.size()) {
        if (std::get<I>(Record<R>::fields).presence == Presence::Defaulted) return true;
        result = fail(invalid_length(items.size(), list_form_phrase(Record<R>::name, n)));
        return false;
      }
      result = detail::read_field_value<R, I>(out, items[I]);
      return result.has_value();
    }
    return true;
  });
  if (!result) return std::unexpected(result.error());
  if (items.size() > n) return fail(invalid_length(items.size(), elements_in_sequence(n)));
  return out;
}

template <class R>
Conv<R> read_map_value(const ValueMap& entries) {
  std::vector<const ValueEntry*> pairs;
  pairs.reserve(entries.size());
  for (const auto& e : entries) pairs.push_back(&e);
  R out{};
  if (auto r = read_pairs_value(out, pairs); !r) return std::unexpected(r.error());
  return out;
}

// Reads R from an element value: a mapping, or a list where R has a list form.
template <class R>
Conv<R> read_record_value(const Value& v) {
  if (v.type() == Value::Type::Map) return read_map_value<R>(v.as_map());
  if constexpr (!has_flattened<R>) {
    if (v.type() == Value::Type::List) return read_list_value<R>(v.as_list());
  }
  return fail(invalid_type(describe(v), struct_phrase(Record<R>::name)));
}

}  // namespace jex::convert
