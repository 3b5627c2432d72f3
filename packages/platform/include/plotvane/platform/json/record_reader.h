// Typed reading of JSON records, shared by both programs for every record read from a
// file, a child's output or an IPC argument.
//
// A record is declared once, by specialising Record<T> beside it:
//
//   struct Config { std::string resource_dir; std::optional<std::string> note; };
//   template <> struct plotvane::platform::json::Record<Config> {
//     static constexpr std::string_view name = "Config";
//     static constexpr auto fields = std::tuple{field("resourceDir", &Config::resource_dir),
//                                               field("note", &Config::note)};
//   };
//   auto config = json::read<Config>(text);            // text: messages carry the place
//   auto args = json::read_value<Config>(parsed_value);  // parsed value: no place
//
// Rules:
// - Object form: members are matched to fields by key; keys that name no field are
//   ignored whatever their values; a field's key given twice is "duplicate field `k`";
//   after the object, the first missing field in declaration order is "missing field
//   `k`". A std::optional member may be absent or null; a field declared with
//   field_or_default keeps its default when absent.
// - Array form: the elements are the fields in declaration order, exactly as many as
//   there are fields ("invalid length N, expected struct Name with M elements").
// - Any other value: "invalid type: ..., expected struct Name".
// - Value types: bool; unsigned integers (u8 .. u64: digits only, no sign, fraction or
//   exponent, within range); signed integers (i8 .. i64: an optional minus and digits);
//   double (any number); std::string and std::filesystem::path (JSON strings);
//   std::optional<T>; std::vector<T> (arrays); std::map<std::string, T> (objects, a
//   repeated key keeps its last value); nested records; nlohmann::ordered_json and
//   nlohmann::json (any value, kept as it is).
// - Text input is one value with only whitespace around it; see tree.h for the syntax
//   rules. Every message comes from messages.h; for text input it ends with
//   " at line L column C".
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "plotvane/platform/json/messages.h"
#include "plotvane/platform/json/tree.h"

namespace plotvane::platform::json {

// Specialise with `name` (the record's name in messages) and `fields` (a tuple of
// field() / field_or_default() in declaration order).
template <class T>
struct Record;

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  bool may_be_absent;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false};
}
// A field that may be left out; the member then keeps its default value.
template <class C, class M>
constexpr Field<C, M> field_or_default(std::string_view key, M C::*member) {
  return {key, member, true};
}

// Where messages get their positions from: the text the tree was parsed from, if any.
class Source {
 public:
  Source() = default;
  explicit Source(std::string_view text) : text_(text), has_text_(true) {}
  // The message, with " at line L column C" when the node came from text.
  Error fail(std::string message, std::size_t consumed) const;

 private:
  std::string_view text_;
  bool has_text_ = false;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept Declared = requires {
  Record<T>::name;
  Record<T>::fields;
};

template <class T>
concept AnyJson = std::same_as<T, nlohmann::json> || std::same_as<T, nlohmann::ordered_json>;

template <class T>
concept UnsignedNumber = std::unsigned_integral<T> && !std::same_as<T, bool>;
template <class T>
concept SignedNumber = std::signed_integral<T>;

std::string bits_name(char prefix, std::size_t bits);
// Containers are reported where they start, scalars where they end.
inline std::size_t type_place(const Node& node) {
  return node.kind == Node::Kind::array || node.kind == Node::Kind::object ? node.start : node.end;
}
// The value of an unsigned literal; nullopt when it has a sign, a fraction or an exponent
// (`negative` tells a plain minus apart), or exceeds 64 bits (`too_big`).
std::optional<std::uint64_t> unsigned_literal(std::string_view text, bool& negative, bool& too_big);
std::optional<std::int64_t> signed_literal(std::string_view text, bool& integer);
std::optional<double> float_literal(std::string_view text, bool& out_of_range);

}  // namespace detail

// What a type is called in "expected ..." of the messages.
template <class T>
std::string expected_name() {
  if constexpr (detail::is_optional<T>::value) {
    return expected_name<typename T::value_type>();
  } else if constexpr (detail::Declared<T>) {
    return messages::record_expected(Record<T>::name);
  } else if constexpr (std::same_as<T, bool>) {
    return "a boolean";
  } else if constexpr (detail::UnsignedNumber<T>) {
    return detail::bits_name('u', sizeof(T) * 8);
  } else if constexpr (detail::SignedNumber<T>) {
    return detail::bits_name('i', sizeof(T) * 8);
  } else if constexpr (std::floating_point<T>) {
    return "f64";
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::filesystem::path>) {
    return "a string";
  } else if constexpr (detail::is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (detail::is_string_map<T>::value) {
    return "a map";
  } else {
    static_assert(detail::AnyJson<T>, "no JSON reading declared for this type");
    return "any value";
  }
}

template <class T>
std::expected<void, Error> decode(const Node& node, T& out, const Source& source);

namespace detail {

template <class Tuple, class F, std::size_t... I>
constexpr void for_each_field(const Tuple& fields, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(fields)), ...);
}

template <class T>
std::expected<void, Error> decode_record(const Node& node, T& out, const Source& source) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  constexpr auto indices = std::make_index_sequence<count>{};
  std::expected<void, Error> result;

  if (node.kind == Node::Kind::object) {
    std::array<bool, count> seen{};
    for (std::size_t m = 0; m < node.items.size() && result; ++m) {
      const std::string& key = node.keys[m];
      bool matched = false;
      for_each_field(
          fields,
          [&](auto index, const auto& f) {
            if (matched || f.key != key) return;
            matched = true;
            if (seen[index]) {
              result =
                  std::unexpected(source.fail(messages::duplicate_field(key), node.key_ends[m]));
              return;
            }
            seen[index] = true;
            result = decode(node.items[m], out.*(f.member), source);
          },
          indices);
    }
    if (!result) return result;
    for_each_field(
        fields,
        [&](auto index, const auto& f) {
          using M = std::remove_cvref_t<decltype(out.*(f.member))>;
          if (!result || seen[index] || f.may_be_absent || is_optional<M>::value) return;
          result = std::unexpected(source.fail(messages::missing_field(f.key), node.end));
        },
        indices);
    return result;
  }
  if (node.kind == Node::Kind::array) {
    if (node.items.size() != count) {
      return std::unexpected(source.fail(
          messages::invalid_length(node.items.size(),
                                   messages::record_with_elements(Record<T>::name, count)),
          node.end));
    }
    for_each_field(
        fields,
        [&](auto index, const auto& f) {
          if (result) result = decode(node.items[index], out.*(f.member), source);
        },
        indices);
    return result;
  }
  return std::unexpected(
      source.fail(messages::invalid_type(node, expected_name<T>()), type_place(node)));
}

template <class T>
std::expected<void, Error> decode_unsigned(const Node& node, T& out, const Source& source) {
  if (node.kind == Node::Kind::number) {
    bool negative = false, too_big = false;
    auto value = unsigned_literal(node.text, negative, too_big);
    if (value && *value <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(*value);
      return {};
    }
    if (value || negative || too_big) {
      return std::unexpected(
          source.fail(messages::invalid_value(node, expected_name<T>()), node.end));
    }
  }
  return std::unexpected(
      source.fail(messages::invalid_type(node, expected_name<T>()), type_place(node)));
}

template <class T>
std::expected<void, Error> decode_signed(const Node& node, T& out, const Source& source) {
  if (node.kind == Node::Kind::number) {
    bool integer = false;
    auto value = signed_literal(node.text, integer);
    if (value && *value >= std::numeric_limits<T>::min() &&
        *value <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(*value);
      return {};
    }
    if (integer) {
      return std::unexpected(
          source.fail(messages::invalid_value(node, expected_name<T>()), node.end));
    }
  }
  return std::unexpected(
      source.fail(messages::invalid_type(node, expected_name<T>()), type_place(node)));
}

}  // namespace detail

// Reads `node` into `out`. On failure `out` may be partly filled.
template <class T>
std::expected<void, Error> decode(const Node& node, T& out, const Source& source) {
  using Kind = Node::Kind;
  auto wrong_type = [&] {
    return std::unexpected(
        source.fail(messages::invalid_type(node, expected_name<T>()), detail::type_place(node)));
  };
  if constexpr (detail::is_optional<T>::value) {
    if (node.kind == Kind::null) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    auto r = decode(node, inner, source);
    if (r) out = std::move(inner);
    return r;
  } else if constexpr (detail::Declared<T>) {
    return detail::decode_record(node, out, source);
  } else if constexpr (std::same_as<T, bool>) {
    if (node.kind != Kind::boolean) return wrong_type();
    out = node.boolean;
    return {};
  } else if constexpr (detail::UnsignedNumber<T>) {
    return detail::decode_unsigned(node, out, source);
  } else if constexpr (detail::SignedNumber<T>) {
    return detail::decode_signed(node, out, source);
  } else if constexpr (std::floating_point<T>) {
    if (node.kind != Kind::number) return wrong_type();
    bool out_of_range = false;
    auto value = detail::float_literal(node.text, out_of_range);
    if (!value) {
      return std::unexpected(source.fail(std::string(messages::kNumberOutOfRange), node.end));
    }
    out = static_cast<T>(*value);
    return {};
  } else if constexpr (std::same_as<T, std::string>) {
    if (node.kind != Kind::string) return wrong_type();
    out = node.text;
    return {};
  } else if constexpr (std::same_as<T, std::filesystem::path>) {
    if (node.kind != Kind::string) return wrong_type();
    out = std::filesystem::path(node.text);
    return {};
  } else if constexpr (detail::is_vector<T>::value) {
    if (node.kind != Kind::array) return wrong_type();
    out.clear();
    out.reserve(node.items.size());
    for (const Node& item : node.items) {
      typename T::value_type value{};
      auto r = decode(item, value, source);
      if (!r) return r;
      out.push_back(std::move(value));
    }
    return {};
  } else if constexpr (detail::is_string_map<T>::value) {
    if (node.kind != Kind::object) return wrong_type();
    out.clear();
    for (std::size_t m = 0; m < node.items.size(); ++m) {
      typename T::mapped_type value{};
      auto r = decode(node.items[m], value, source);
      if (!r) return r;
      out.insert_or_assign(node.keys[m], std::move(value));
    }
    return {};
  } else if constexpr (std::same_as<T, nlohmann::ordered_json>) {
    out = value_of(node);
    return {};
  } else {
    static_assert(std::same_as<T, nlohmann::json>, "no JSON reading declared for this type");
    out = plain_value_of(node);
    return {};
  }
}

// Reads one T from JSON text.
template <class T>
std::expected<T, Error> read(std::string_view text) {
  auto tree = parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  T out{};
  auto r = decode(*tree, out, Source(text));
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Reads one T from an already parsed value; messages carry no position.
template <class T, class Json>
requires detail::AnyJson<Json> std::expected<T, Error> read_value(const Json& value) {
  T out{};
  auto r = decode(tree_of(value), out, Source());
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace plotvane::platform::json
