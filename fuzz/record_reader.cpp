// The platform's typed record reader over JSON text: a record with a field of every value
// kind (numbers of each width, text, paths, optional, lists, maps, nested records, any
// value), read from text and again from a parsed value. Failures must carry a message.
#include "plotvane/platform/json/record_reader.h"

#include <cstdlib>

#include "fuzz_input.h"
#include "plotvane/platform/json/outside_text.h"

namespace {

// Reached three ways: inside the `children` list, through the optional `first`, and as the element
// of a top-level list in the second read below.
struct Inner {
  std::string name;
  std::optional<int8_t> level;
};

// The scalar initialisers keep a member that no input sets from holding an indeterminate value.
struct Sample {
  bool flag = false;
  uint8_t small = 0;
  uint64_t big = 0;
  int32_t offset = 0;
  double ratio = 0;
  std::string text;
  std::filesystem::path path;
  std::optional<uint16_t> count;
  std::vector<int64_t> ids;
  std::map<std::string, double> weights;
  std::vector<Inner> children;
  std::optional<Inner> first;
  nlohmann::ordered_json extra;
  nlohmann::json loose;
};

}  // namespace

// A specialisation has to sit in a namespace enclosing the primary template, so the anonymous
// namespace is closed first. It must also come before the first read that would instantiate it.
template <>
struct plotvane::platform::json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{field("name", &Inner::name), field("level", &Inner::level)};
};

template <>
struct plotvane::platform::json::Record<Sample> {
  static constexpr std::string_view name = "Sample";
  // Both optional members use plain `field`, the others `field_or_default`, so this record runs
  // both helpers; `Inner::name` above is the case of a plain `field` on a member that is not
  // optional.
  static constexpr auto fields = std::tuple{field_or_default("flag", &Sample::flag),
                                            field_or_default("small", &Sample::small),
                                            field_or_default("big", &Sample::big),
                                            field_or_default("offset", &Sample::offset),
                                            field_or_default("ratio", &Sample::ratio),
                                            field_or_default("text", &Sample::text),
                                            field_or_default("path", &Sample::path),
                                            field("count", &Sample::count),
                                            field_or_default("ids", &Sample::ids),
                                            field_or_default("weights", &Sample::weights),
                                            field_or_default("children", &Sample::children),
                                            field("first", &Sample::first),
                                            field_or_default("extra", &Sample::extra),
                                            field_or_default("loose", &Sample::loose)};
};

namespace {

namespace json = plotvane::platform::json;

// Success passes whatever the values are; only a failure with an empty message aborts, which the
// fuzzer records as a crash.
void check(const auto& result) {
  if (!result && result.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  check(json::read<Sample>(input.rest()));
  check(json::read<std::vector<Inner>>(input.rest()));
  // A parse failure is skipped here, as outside_json.cpp already checks that its error has a text.
  // Bytes that do parse go through `read_value`, the path that starts from an existing value
  // rather than from text.
  if (auto value = json::parse_outside<nlohmann::ordered_json>(input.rest())) {
    check(json::read_value<Sample>(*value));
  }
  return 0;
}
