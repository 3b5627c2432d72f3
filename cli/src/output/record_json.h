// Records declared once: a record type lists its members (JSON name, pointer to member,
// presence) in a specialisation of RecordFields, and that one list drives all three of
// its forms: indented and compact text (members in declared order, through
// nlohmann::ordered_json) and the generic value (nlohmann::json, members by name).
//
//   template <> struct RecordFields<Viewport> {
//     static constexpr auto fields = std::tuple{field("x", &Viewport::x), ...};
//   };
//
// Presence: a plain member is always written; an std::optional member is left out when
// absent, unless declared Presence::NullWhenAbsent, which writes null.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace plotvane::cli {

enum class Presence { Always, Optional, NullWhenAbsent };

template <typename R, typename V>
struct Field {
  const char* name;
  V R::*member;
  Presence presence;
};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename R, typename V>
constexpr Field<R, V> field(const char* name, V R::*member) {
  return {name, member, is_optional<V>::value ? Presence::Optional : Presence::Always};
}
template <typename R, typename V>
constexpr Field<R, V> field(const char* name, V R::*member, Presence presence) {
  return {name, member, presence};
}

template <typename R>
struct RecordFields;

template <typename R>
concept Record = requires {
  RecordFields<R>::fields;
};

// One member value to JSON of type J (ordered_json for text forms, json for generic).
template <typename J>
J to_json_value(const nlohmann::json& v) {
  return J(v);
}
template <typename J>
J to_json_value(const std::string& v) {
  return J(v);
}
template <typename J>
J to_json_value(bool v) {
  return J(v);
}
template <typename J>
J to_json_value(double v) {
  return J(v);
}
template <typename J, typename I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) J to_json_value(I v) {
  return J(v);
}
template <typename J, Record R>
J to_json_value(const R& record);
template <typename J, typename T>
J to_json_value(const std::vector<T>& list) {
  J out = J::array();
  for (const auto& item : list) out.push_back(to_json_value<J>(item));
  return out;
}

template <typename J, Record R>
J to_json_value(const R& record) {
  J out = J::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& v = record.*(f.member);
              using V = std::decay_t<decltype(v)>;
              if constexpr (is_optional<V>::value) {
                if (v)
                  out[f.name] = to_json_value<J>(*v);
                else if (f.presence == Presence::NullWhenAbsent)
                  out[f.name] = nullptr;
              } else {
                out[f.name] = to_json_value<J>(v);
              }
            }(),
            ...);
      },
      RecordFields<R>::fields);
  return out;
}

// The declared-order form, for indented and compact text.
template <typename T>
nlohmann::ordered_json record_json(const T& value) {
  return to_json_value<nlohmann::ordered_json>(value);
}

// The generic form: members ordered by name.
template <typename T>
nlohmann::json record_generic(const T& value) {
  return to_json_value<nlohmann::json>(value);
}

}  // namespace plotvane::cli
