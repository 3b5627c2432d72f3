// Synthetic records that exercise every rule of the conversion kernel: one probe
// record per field kind, a record with list form and defaults, nesting, and nested
// flattened groups.
#include <optional>

#include "registry.h"

namespace kernel_test {

namespace jc = jex::convert;

// Defines small structs, describes each to the conversion kernel through a Record specialization,
// and registers kinds built on them under the names the tests use. Probe wraps one field of a
// chosen kind, so that a kind can be run alone; Pair, Holder and Outer combine fields, lists,
// defaults and flattened members. The Record specializations stand before the registrations
// because a specialization has to be declared before the first use that would instantiate it.
template <class K>
struct Probe {
  typename K::type v{};
  bool operator==(const Probe&) const = default;
};

struct Pair {
  double a = 0;
  std::optional<std::string> b;
  // Not zero, so a default taken from here can be told from a zero-filled member.
  std::int32_t c = 7;
  bool operator==(const Pair&) const = default;
};

struct Holder {
  Pair pair;
  std::vector<Pair> pairs;
  bool operator==(const Holder&) const = default;
};

struct Core {
  bool flag = false;
  std::optional<std::string> name;
  bool operator==(const Core&) const = default;
};

struct Mid {
  Core core;  // written first, checked last
  double x = 0;
  bool operator==(const Mid&) const = default;
};

// Flattens on two levels: Core goes into Mid and Mid into Outer, so the keys id, flag, name, x and
// readonly stand together in one dict.
struct Outer {
  std::string id;
  Mid mid;
  bool readonly = false;
  bool operator==(const Outer&) const = default;
};

}  // namespace kernel_test

namespace jex::convert {

// One partial specialization serves every probe. The field is called v whatever K is, so a test
// passes a dict such as {"v": 1.5}.
template <class K>
struct Record<kernel_test::Probe<K>> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields = std::make_tuple(field<&kernel_test::Probe<K>::v, K>("v"));
};

template <>
struct Record<kernel_test::Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::make_tuple(field<&kernel_test::Pair::a, F64>("a"),
                                                 field<&kernel_test::Pair::b, Opt<Text>>("b"),
                                                 defaulted<&kernel_test::Pair::c, I32>("c"));
};

template <>
struct Record<kernel_test::Holder> {
  static constexpr std::string_view name = "Holder";
  // Uses the same record once as a nested value and once as a list item.
  static constexpr auto fields =
      std::make_tuple(field<&kernel_test::Holder::pair, Rec<kernel_test::Pair>>("pair"),
                      field<&kernel_test::Holder::pairs, ListOf<Rec<kernel_test::Pair>>>("pairs"));
};

template <>
struct Record<kernel_test::Core> {
  static constexpr std::string_view name = "Core";
  static constexpr auto fields =
      std::make_tuple(field<&kernel_test::Core::flag, Bool>("flag"),
                      field<&kernel_test::Core::name, Opt<Text>>("name"));
};

template <>
struct Record<kernel_test::Mid> {
  static constexpr std::string_view name = "Mid";
  static constexpr auto fields =
      std::make_tuple(flatten<&kernel_test::Mid::core>(), field<&kernel_test::Mid::x, F64>("x"));
};

template <>
struct Record<kernel_test::Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::make_tuple(
      field<&kernel_test::Outer::id, Text>("id"), flatten<&kernel_test::Outer::mid>(),
      field<&kernel_test::Outer::readonly, Bool>("readonly"));
};

}  // namespace jex::convert

namespace kernel_test {

template <class K>
using P = jc::Rec<Probe<K>>;

JEXPY_TEST_KIND(P<jc::F64>, "probe_f64");
JEXPY_TEST_KIND(P<jc::F32>, "probe_f32");
JEXPY_TEST_KIND(P<jc::I32>, "probe_i32");
JEXPY_TEST_KIND(P<jc::I64>, "probe_i64");
JEXPY_TEST_KIND(P<jc::U8>, "probe_u8");
JEXPY_TEST_KIND(P<jc::U32>, "probe_u32");
JEXPY_TEST_KIND(P<jc::LenientI32>, "probe_lenient_i32");
JEXPY_TEST_KIND(P<jc::LenientI32List>, "probe_lenient_i32_list");
JEXPY_TEST_KIND(P<jc::Bool>, "probe_bool");
JEXPY_TEST_KIND(P<jc::Text>, "probe_text");
JEXPY_TEST_KIND(P<jc::Opt<jc::Text>>, "probe_opt_text");
JEXPY_TEST_KIND(P<jc::ByteString>, "probe_bytes");
JEXPY_TEST_KIND(P<jc::ListOf<jc::F64>>, "probe_list_f64");
JEXPY_TEST_KIND(P<jc::ListOf<jc::Text>>, "probe_list_text");
using Code3 = jc::Code<12, 10, 11>;
// The alias keeps the commas of Code<12, 10, 11> out of the macro call: the preprocessor splits at
// commas inside angle brackets and would see four arguments instead of two.
JEXPY_TEST_KIND(P<Code3>, "probe_code");
JEXPY_TEST_KIND(P<jc::Opt<Code3>>, "probe_opt_code");
JEXPY_TEST_KIND(P<jc::FixedArray<3>>, "probe_array3");
// Core and Mid have no entry of their own; they are run through Outer.
JEXPY_TEST_RECORD(Pair, "Pair");
JEXPY_TEST_RECORD(Holder, "Holder");
JEXPY_TEST_RECORD(Outer, "Outer");

}  // namespace kernel_test
