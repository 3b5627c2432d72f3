// Typed command rows. A row declares one command: its name, about text, hidden aliases,
// its arguments (each bound to a member of the command's record, so the member's type
// is the argument's type and a misspelt member does not compile) and the arm that runs
// it. A group row lists its subcommands' rows in the order of the record's variant.
// From the rows come the parser's tree (`spec_of`), the conversion of a match into the
// record (`record_from`) and the dispatch of a record to its arm (`dispatch`).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "command_line/command_tree.h"
#include "command_line/matcher.h"
#include "errors/cli_error.h"

namespace plotvane::cli::rows {

template <class T>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using record = C;
  using type = T;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::record;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::type;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// The parser's kind for a member type.
template <class T>
constexpr ArgKind kind_of() {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<T, bool>) {
    return ArgKind::Flag;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return ArgKind::Text;
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    return ArgKind::U32;
  } else if constexpr (std::is_same_v<V, double>) {
    return ArgKind::F64;
  } else {
    static_assert(std::is_same_v<V, std::array<double, 4>>, "no parser kind for this member type");
    return ArgKind::F64x4;
  }
}

// The matched texts (already checked by the matcher) as the member's value.
template <class T>
T value_from(const std::vector<std::string>& texts) {
  using V = typename Unwrapped<T>::type;
  if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return texts.front();
  } else if constexpr (std::is_same_v<V, std::uint32_t>) {
    return static_cast<std::uint32_t>(std::strtoul(texts.front().c_str(), nullptr, 10));
  } else if constexpr (std::is_same_v<V, double>) {
    return std::strtod(texts.front().c_str(), nullptr);
  } else {
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::strtod(texts[i].c_str(), nullptr);
    return out;
  }
}

// One argument of a record. The builders below make one; the chained setters add a
// default, a range, choices, a hidden alias or an environment fallback.
template <class Rec>
struct Field {
  ArgSpec spec;
  void (*assign)(Rec&, const std::vector<std::string>&);
  bool value_optional = false;  // an absent value leaves the member empty

  Field&& with_default(std::string_view value) && {
    spec.default_value = value;
    return std::move(*this);
  }
  Field&& range(std::uint32_t min, std::uint32_t max) && {
    spec.min = min;
    spec.max = max;
    return std::move(*this);
  }
  Field&& choices(std::vector<std::string_view> values) && {
    spec.kind = ArgKind::Choice;
    spec.choices = std::move(values);
    return std::move(*this);
  }
  Field&& alias(std::string_view name) && {
    spec.hidden_aliases.push_back(name);
    return std::move(*this);
  }
  Field&& global(std::string_view env = {}) && {
    spec.global = true;
    spec.env = env;
    return std::move(*this);
  }
};

template <auto Member>
Field<RecordOf<Member>> field(ArgSpec spec) {
  using T = TypeOf<Member>;
  spec.kind = kind_of<T>();
  auto assign = [](RecordOf<Member>& rec, const std::vector<std::string>& texts) {
    rec.*Member = value_from<T>(texts);
  };
  return {std::move(spec), assign, kIsOptional<T> || std::is_same_v<T, bool>};
}

// A positional argument: "<VALUE_NAME>", required unless its member is optional.
template <auto Member>
auto positional(std::string_view value_name, std::string_view help = {}) {
  ArgSpec spec;
  spec.id = value_name;
  spec.value_name = value_name;
  spec.help = help;
  return field<Member>(std::move(spec));
}

// "--long-name" (and "-s" when `short_name` is not 0); a bool member makes it a flag.
template <auto Member>
auto option(std::string_view long_name, char short_name, std::string_view value_name,
            std::string_view help = {}) {
  ArgSpec spec;
  spec.id = long_name;
  spec.long_name = long_name;
  spec.short_name = short_name;
  spec.value_name = value_name;
  spec.help = help;
  return field<Member>(std::move(spec));
}

template <auto Member>
auto flag(std::string_view long_name, char short_name, std::string_view help) {
  static_assert(std::is_same_v<TypeOf<Member>, bool>, "a flag is a bool member");
  return option<Member>(long_name, short_name, {}, help);
}

template <class Rec, class Ctx>
using Arm = CliResult<void> (*)(const Rec&, Ctx&);

// A command that runs an arm.
template <class Rec, class Ctx>
struct Leaf {
  using record = Rec;
  std::string_view name;
  std::string_view about;
  Arm<Rec, Ctx> arm;
  std::vector<Field<Rec>> fields;
  std::vector<std::string_view> hidden_aliases;

  Leaf&& alias(std::string_view word) && {
    hidden_aliases.push_back(word);
    return std::move(*this);
  }
};

template <class Rec, class Ctx, class... F>
Leaf<Rec, Ctx> command(std::string_view name, std::string_view about, Arm<Rec, Ctx> arm,
                       F&&... fields) {
  return {name, about, arm, {std::forward<F>(fields)...}, {}};
}

template <class Rec, class Ctx>
Leaf<Rec, Ctx> command(std::string_view name, std::string_view about, Arm<Rec, Ctx> arm,
                       std::vector<Field<Rec>> fields) {
  return {name, about, arm, std::move(fields), {}};
}

// A group: its record's `Member` is a variant with one alternative per subcommand, in
// the order of `subs`.
template <auto Member, class... Subs>
struct Group {
  using record = RecordOf<Member>;
  using variant = TypeOf<Member>;
  static_assert(std::variant_size_v<variant> == sizeof...(Subs), "one row per alternative");
  std::string_view name;
  std::string_view about;
  std::tuple<Subs...> subs;
};

template <auto Member, class... Subs>
Group<Member, Subs...> group(std::string_view name, std::string_view about, Subs... subs) {
  return {name, about, {std::move(subs)...}};
}

// The top level: global options and TARGET bound to `Member`'s record, the subcommands
// in the order of the optional variant `Member`.
template <auto Member, class... Subs>
struct Root {
  using record = RecordOf<Member>;
  using variant = typename Unwrapped<TypeOf<Member>>::type;
  static_assert(std::variant_size_v<variant> == sizeof...(Subs), "one row per alternative");
  std::string_view about;
  std::string_view long_help;
  std::vector<Field<record>> fields;
  std::tuple<Subs...> subs;
};

template <auto Member, class... Subs>
Root<Member, Subs...> root(std::string_view about, std::string_view long_help,
                           std::vector<Field<RecordOf<Member>>> fields, Subs... subs) {
  return {about, long_help, std::move(fields), {std::move(subs)...}};
}

// Each subcommand row is the record type of the variant alternative at its index.
template <class Variant, class Tuple, std::size_t... I>
constexpr bool alternatives_match(std::index_sequence<I...>) {
  return (std::is_same_v<std::variant_alternative_t<I, Variant>,
                         typename std::tuple_element_t<I, Tuple>::record> &&
          ...);
}

template <class Rec>
std::vector<ArgSpec> specs_of(const std::vector<Field<Rec>>& fields) {
  std::vector<ArgSpec> out;
  for (const auto& f : fields) {
    ArgSpec spec = f.spec;
    spec.required = !f.value_optional && !spec.default_value;
    out.push_back(std::move(spec));
  }
  return out;
}

template <class Rec>
void fill(Rec& rec, const std::vector<Field<Rec>>& fields, const LevelMatch& level) {
  for (const auto& f : fields) {
    auto it = level.values.find(f.spec.id);
    if (it != level.values.end() && !it->second.empty()) f.assign(rec, it->second);
  }
}

template <class Rec, class Ctx>
CommandSpec spec_of(const Leaf<Rec, Ctx>& leaf) {
  return CommandSpec{leaf.name, leaf.about, leaf.hidden_aliases, specs_of(leaf.fields), {}, {}};
}

template <class Tuple>
std::vector<CommandSpec> specs_of_subs(const Tuple& subs) {
  std::vector<CommandSpec> out;
  std::apply([&](const auto&... sub) { (out.push_back(spec_of(sub)), ...); }, subs);
  return out;
}

template <auto Member, class... Subs>
CommandSpec spec_of(const Group<Member, Subs...>& g) {
  static_assert(
      alternatives_match<TypeOf<Member>, std::tuple<Subs...>>(std::index_sequence_for<Subs...>{}));
  return CommandSpec{g.name, g.about, {}, {}, specs_of_subs(g.subs), {}};
}

template <auto Member, class... Subs>
CommandSpec spec_of(const Root<Member, Subs...>& r) {
  using V = typename Root<Member, Subs...>::variant;
  static_assert(alternatives_match<V, std::tuple<Subs...>>(std::index_sequence_for<Subs...>{}));
  return CommandSpec{kProgramName,          r.about,    {}, specs_of(r.fields),
                     specs_of_subs(r.subs), r.long_help};
}

// The record of the subcommand matched at `levels[depth]`, as the alternative of `V`.
template <class V, class Tuple>
V alternative_from(const Tuple& subs, const Matches& m, std::size_t depth);

template <class Rec, class Ctx>
Rec record_from(const Leaf<Rec, Ctx>& leaf, const Matches& m, std::size_t depth) {
  Rec rec{};
  fill(rec, leaf.fields, m.levels[depth]);
  return rec;
}

template <auto Member, class... Subs>
RecordOf<Member> record_from(const Group<Member, Subs...>& g, const Matches& m, std::size_t depth) {
  RecordOf<Member> rec{};
  // The matcher ends a group without its subcommand with the group's help.
  rec.*Member = alternative_from<TypeOf<Member>>(g.subs, m, depth + 1);
  return rec;
}

template <class V, class Tuple>
V alternative_from(const Tuple& subs, const Matches& m, std::size_t depth) {
  std::string_view name = m.levels[depth].command->name;
  std::optional<V> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((!out && std::get<I>(subs).name == name
          ? (out.emplace(std::in_place_index<I>, record_from(std::get<I>(subs), m, depth)), 0)
          : 0),
     ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
  return std::move(*out);
}

template <auto Member, class... Subs>
RecordOf<Member> record_from(const Root<Member, Subs...>& r, const Matches& m) {
  using V = typename Root<Member, Subs...>::variant;
  RecordOf<Member> rec{};
  fill(rec, r.fields, m.levels.front());
  if (m.levels.size() > 1) rec.*Member = alternative_from<V>(r.subs, m, 1);
  return rec;
}

// Runs the arm of the row that `rec` belongs to.
template <class Rec, class Ctx>
CliResult<void> dispatch(const Leaf<Rec, Ctx>& leaf, const Rec& rec, Ctx& ctx) {
  return leaf.arm(rec, ctx);
}

template <class V, class Tuple, class Ctx>
CliResult<void> dispatch_alternative(const Tuple& subs, const V& v, Ctx& ctx) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    CliResult<void> out;
    ((v.index() == I ? (out = dispatch(std::get<I>(subs), std::get<I>(v), ctx), 0) : 0), ...);
    return out;
  }
  (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <auto Member, class... Subs, class Ctx>
CliResult<void> dispatch(const Group<Member, Subs...>& g, const RecordOf<Member>& rec, Ctx& ctx) {
  return dispatch_alternative(g.subs, rec.*Member, ctx);
}

template <auto Member, class... Subs, class Ctx>
CliResult<void> dispatch(const Root<Member, Subs...>& r,
                         const typename Root<Member, Subs...>::variant& v, Ctx& ctx) {
  return dispatch_alternative(r.subs, v, ctx);
}

}  // namespace plotvane::cli::rows
