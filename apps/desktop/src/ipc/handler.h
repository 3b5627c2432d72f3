// A row's handler, typed: `handler<&f, "key", ...>` deduces the parameter kinds from the
// signature of `f`, in order, and takes them out of the extracted call by type. The keys
// name the JSON parameters in order (path("key") bounds a text as a path); their count
// is checked against the signature when the row is compiled.
//
// Parameter types: shell::App, shell::Window (the calling window), shell::WebviewRecord
// (the calling webview), TrafficLightState, RawRequest, FileBodies; and for JSON
// arguments std::string (or std::string_view), bool, double, uint32_t (a resource id),
// std::vector<uint8_t> (or std::span<const uint8_t>), shell::Headers, a declared record
// (platform::json::Record), a std::vector of one, and std::optional of a text, boolean or
// record (absent or null: std::nullopt). References and const are taken as they come.
//
// Answers: Outcome (or anything that converts to it) as it is; void as null; bool as a
// JSON boolean; a type with a `to_json` as its JSON (a std::expected with one too: its
// failure is part of the answer); other std::expected<void, E> and std::expected<T, E> of
// the above with the error as the rejection.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/call.h"
#include "ipc/command_row.h"
#include "plotvane/platform/json/record_reader.h"

namespace plotvane::app {

// A JSON parameter's key, as written in a row.
struct Key {
  char text[32]{};
  size_t size = 0;
  size_t longest = 0;  // a text's bound in bytes; 0: none

  template <size_t N>
  consteval Key(const char (&name)[N]) : size(N - 1) {
    static_assert(N <= sizeof(text), "a key of at most 31 bytes");
    for (size_t i = 0; i + 1 < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view name() const { return {text, size}; }
};

// A text parameter that names a path: refused past kLongestPathText bytes.
consteval Key path(Key key) {
  key.longest = kLongestPathText;
  return key;
}

namespace handler_detail {

template <class T>
Result<DecodedRecord> decode_record(const platform::json::Node& node) {
  T value{};
  if (auto read = platform::json::decode(node, value, platform::json::Source()); !read) {
    return fail(DesktopError::invalid_args(read.error().message));
  }
  return DecodedRecord::of(std::move(value));
}

template <class T>
struct Optional : std::false_type {
  using type = T;
};
template <class T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <class T>
struct VectorOf {
  using type = void;
};
template <class T>
struct VectorOf<std::vector<T>> {
  using type = T;
};

template <class T>
concept Record = platform::json::detail::Declared<T>;

template <class T>
concept RecordList = Record<typename VectorOf<T>::type>;

// What a parameter of type P is, and how it is taken out of its extracted value.
template <class P>
struct Take;

template <class P, ParamKind K, class Stored>
struct Direct {
  static constexpr ParamKind kind = K;
  static constexpr bool json = K >= ParamKind::text;
  static Stored& take(Arg& arg) { return std::get<Stored>(arg); }
};

template <>
struct Take<shell::App> : Direct<shell::App, ParamKind::app, shell::App> {};
template <>
struct Take<shell::Window> : Direct<shell::Window, ParamKind::window, shell::Window> {};
template <>
struct Take<shell::WebviewRecord>
    : Direct<shell::WebviewRecord, ParamKind::webview, shell::WebviewRecord> {};
template <>
struct Take<RawRequest> : Direct<RawRequest, ParamKind::raw_request, RawRequest> {};
template <>
struct Take<FileBodies> : Direct<FileBodies, ParamKind::file_bodies, FileBodies> {};
template <>
struct Take<std::string> : Direct<std::string, ParamKind::text, std::string> {};
template <>
struct Take<std::string_view> : Direct<std::string, ParamKind::text, std::string> {};
template <>
struct Take<bool> : Direct<bool, ParamKind::boolean, bool> {};
template <>
struct Take<double> : Direct<double, ParamKind::number, double> {};
template <>
struct Take<uint32_t> : Direct<uint32_t, ParamKind::resource_id, uint32_t> {};
template <>
struct Take<std::vector<uint8_t>>
    : Direct<std::vector<uint8_t>, ParamKind::byte_array, std::vector<uint8_t>> {};
template <>
struct Take<std::span<const uint8_t>>
    : Direct<std::vector<uint8_t>, ParamKind::byte_array, std::vector<uint8_t>> {};
template <>
struct Take<shell::Headers> : Direct<shell::Headers, ParamKind::header_pairs, shell::Headers> {};

template <>
struct Take<TrafficLightState> {
  static constexpr ParamKind kind = ParamKind::traffic_state;
  static constexpr bool json = false;
  static TrafficLightState& take(Arg& arg) {
    return *std::get<std::shared_ptr<TrafficLightState>>(arg);
  }
};

template <Record T>
struct Take<T> {
  static constexpr ParamKind kind = ParamKind::record;
  static constexpr bool json = true;
  static constexpr RecordDecoder decoder = &decode_record<T>;
  static T& take(Arg& arg) { return std::any_cast<T&>(std::get<std::any>(arg)); }
};

template <RecordList L>
struct Take<L> {
  using T = typename VectorOf<L>::type;
  static constexpr ParamKind kind = ParamKind::record_list;
  static constexpr bool json = true;
  static constexpr RecordDecoder decoder = &decode_record<T>;
  static L take(Arg& arg) {
    L items;
    for (auto& item : std::any_cast<std::vector<std::any>&>(std::get<std::any>(arg))) {
      items.push_back(std::any_cast<T&&>(std::move(item)));
    }
    return items;
  }
};

template <class T>
struct Take<std::optional<T>> {
  static_assert(Take<T>::json, "only a JSON parameter may be optional");
  static constexpr ParamKind kind = Take<T>::kind;
  static constexpr bool json = true;
  static std::optional<T> take(Arg& arg) {
    if (std::holds_alternative<NotGiven>(arg)) return std::nullopt;
    return T(Take<T>::take(arg));
  }
};

template <class P>
using Bare = std::remove_cvref_t<P>;

template <class P>
constexpr RecordDecoder decoder_of() {
  using T = typename Optional<Bare<P>>::type;
  if constexpr (requires { Take<T>::decoder; }) {
    return Take<T>::decoder;
  } else {
    return nullptr;
  }
}

template <class F>
struct Signature;
template <class R, class... P>
struct Signature<R (*)(P...)> {
  using Return = R;
  using Params = std::tuple<P...>;
};

template <class... P>
constexpr size_t json_count() {
  return (size_t{0} + ... + (Take<Bare<P>>::json ? 1 : 0));
}

template <class Params, Key... keys>
struct ParamList;
template <class... P, Key... keys>
struct ParamList<std::tuple<P...>, keys...> {
  static_assert(json_count<P...>() == sizeof...(keys),
                "a row names as many keys as its handler has JSON parameters");
  // The keys' text lives in the template arguments, so the parameters can point at it.
  static constexpr std::array<std::string_view, sizeof...(keys) + 1> names{keys.name()..., ""};
  static constexpr std::array<size_t, sizeof...(keys) + 1> bounds{keys.longest..., 0};
  static constexpr std::array<Param, sizeof...(P)> make() {
    std::array<Param, sizeof...(P)> params{};
    size_t i = 0;
    size_t k = 0;
    (
        [&] {
          Param& param = params[i++];
          param.kind = Take<Bare<P>>::kind;
          param.optional = Optional<Bare<P>>::value;
          param.record = decoder_of<P>();
          if (Take<Bare<P>>::json) {
            param.key = names[k];
            param.longest = bounds[k];
            ++k;
          }
        }(),
        ...);
    return params;
  }
};

template <class Params, Key... keys>
inline constexpr auto kParams = ParamList<Params, keys...>::make();

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class R>
Outcome answer_of(R&& result) {
  using T = std::remove_cvref_t<R>;
  // A text is JSON for one handler and a string to quote for another: it says which.
  static_assert(!std::is_same_v<T, std::string>, "answer a text as JsonAnswer or text_answer");
  if constexpr (std::is_convertible_v<R, Outcome> && !std::is_same_v<T, bool>) {
    return Outcome(std::forward<R>(result));
  } else if constexpr (std::is_same_v<T, bool>) {
    return JsonAnswer{result ? "true" : "false"};
  } else if constexpr (requires { to_json(result); }) {
    return JsonAnswer{to_json(result)};
  } else if constexpr (IsExpected<T>::value) {
    if (!result) return fail_with(result.error());
    static_assert(!std::is_same_v<typename T::value_type, std::string>,
                  "answer a text as JsonAnswer or text_answer");
    if constexpr (std::is_void_v<typename T::value_type>) {
      return null_answer();
    } else {
      return answer_of(std::move(*result));
    }
  } else {
    static_assert(
        requires { to_json(result); }, "the handler's answer has no JSON form");
  }
}

template <auto F, class... P, size_t... I>
Outcome invoke_with(Call& call, std::index_sequence<I...>) {
  using R = typename Signature<decltype(F)>::Return;
  if constexpr (std::is_void_v<R>) {
    F(Take<Bare<P>>::take(call.args[I])...);
    return null_answer();
  } else {
    return answer_of(F(Take<Bare<P>>::take(call.args[I])...));
  }
}

template <auto F, class Params>
struct Invoker;
template <auto F, class... P>
struct Invoker<F, std::tuple<P...>> {
  static Outcome invoke(Call& call) {
    return invoke_with<F, P...>(call, std::index_sequence_for<P...>());
  }
};

}  // namespace handler_detail

template <auto F, Key... keys>
inline constexpr CommandHandler handler{
    handler_detail::kParams<typename handler_detail::Signature<decltype(F)>::Params, keys...>,
    &handler_detail::Invoker<F, typename handler_detail::Signature<decltype(F)>::Params>::invoke};

}  // namespace plotvane::app
