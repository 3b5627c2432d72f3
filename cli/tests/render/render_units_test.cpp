// The pure pieces of local rendering and export: argument checks, the choice of a
// model's linked source and its loader code, the renderer's identity text and pruning
// of the render cache.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/runtime/profile.h"
#include "render/model_export.h"
#include "render/model_preview.h"
#include "render/render_cache.h"
#include "render/render_options.h"
#include "renderer/render_support.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
// Comparisons with NaN are false, so a check such as "value <= 0" lets it through; the tables
// below make sure it is refused all the same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RenderFormats, AreComparedExactly) {
  for (const char* format : {"png", "jpg", "jpeg", "webp", "svg", "pdf"})
    EXPECT_TRUE(check_render_format(format));
  // Capitals, a trailing space and the empty string are refused: the name is neither folded nor
  // trimmed before it is compared.
  for (const char* format : {"JPG", "gif", "tiff", "dxf", "png ", ""})
    EXPECT_FALSE(check_render_format(format));
  for (const char* format : {"stp", "stl", "ifc", "3mf", "glb", "step", "brep", "gltf"}) {
    EXPECT_TRUE(check_model_export_format(format));
  }
  // png is a render format but no model export format, so the two lists cannot stand in for each
  // other.
  for (const char* format : {"STL", "Step", "obj", "dxf", "png"})
    EXPECT_FALSE(check_model_export_format(format));
}

TEST(ParseViewport, AcceptsFourFiniteValuesWithPositiveSize) {
  struct Case {
    std::vector<double> values;
    bool ok;
  };
  // The origin may be negative, and the size has no lower limit beyond being above zero: 1e-300
  // passes, 0 and -1 do not. Three or five values fail by their count, even when each of them is
  // fine.
  const std::vector<Case> cases = {{{-100, -50, 200, 100}, true}, {{0, 0, 1e-300, 1e-300}, true},
                                   {{0, 0, 0, 10}, false},        {{0, 0, 10, -1}, false},
                                   {{kNaN, 0, 1, 1}, false},      {{0, kInf, 1, 1}, false},
                                   {{0, 0, kInf, 1}, false},      {{1, 2, 3}, false},
                                   {{1, 2, 3, 4, 5}, false}};
  for (const Case& c : cases) {
    auto parsed = parse_viewport(std::optional<std::vector<double>>(c.values));
    ASSERT_EQ(parsed.has_value(), c.ok) << ::testing::PrintToString(c.values);
    if (c.ok) {
      // The first and the last value are enough to show that the list is read from x through to
      // height.
      EXPECT_EQ((*parsed)->x, c.values[0]);
      EXPECT_EQ((*parsed)->height, c.values[3]);
    } else {
      EXPECT_EQ(
          parsed.error().display(),
          "Invalid arguments: Viewport requires finite X Y WIDTH HEIGHT with positive dimensions");
    }
  }
  // There are two layers: the outer one says whether the input was valid, the inner one whether a
  // viewport was given. Leaving it out is valid and gives an empty inner value.
  auto none = parse_viewport(std::optional<std::vector<double>>());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(ValidateMeshOptions, ChecksFormatThenRange) {
  struct Case {
    std::string format;
    std::optional<double> tolerance, angular;
    std::string error;  // empty: accepted
  };
  const std::string range =
      "Invalid arguments: STL tolerances must be finite and positive; angular tolerance is in "
      "radians, at most pi";
  const std::string not_stl = "Invalid arguments: Mesh tolerances apply only to STL exports";
  // The upper limit is inclusive: the double nearest to pi passes and 3.2 does not. The last row
  // has both faults, a wrong format and a negative tolerance, and expects the format error, which
  // fixes the order of the checks.
  const std::vector<Case> cases = {
      {"stl", 0.1, std::nullopt, ""},
      {"stl", std::nullopt, 3.141592653589793, ""},
      {"stl", 0.5, 0.2, ""},
      {"stl", 0.0, std::nullopt, range},
      {"stl", -1.0, std::nullopt, range},
      {"stl", kNaN, std::nullopt, range},
      {"stl", kInf, std::nullopt, range},
      {"stl", std::nullopt, 3.2, range},
      {"stl", std::nullopt, 0.0, range},
      {"STL", 0.1, std::nullopt, not_stl},
      {"step", std::nullopt, 0.1, not_stl},
      {"step", -1.0, std::nullopt, not_stl},
  };
  for (const Case& c : cases) {
    auto checked = validate_mesh_options(c.format, c.tolerance, c.angular);
    if (c.error.empty()) {
      ASSERT_TRUE(checked.has_value()) << c.format;
      ASSERT_TRUE(checked->has_value());
      EXPECT_EQ((*checked)->tolerance, c.tolerance);
      EXPECT_EQ((*checked)->angular_tolerance, c.angular);
    } else {
      ASSERT_FALSE(checked.has_value()) << c.format;
      EXPECT_EQ(checked.error().display(), c.error);
    }
  }
  // Without any tolerance the format is not judged at all, so "png" passes and yields no options.
  auto none = validate_mesh_options("png", std::nullopt, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // A tolerance that is not set is left out of the object instead of being written as null.
  EXPECT_EQ(mesh_options_json(MeshOptions{0.1, std::nullopt}).dump(), R"({"tolerance":0.1})");
  EXPECT_EQ(mesh_options_json(MeshOptions{0.1, 0.2}).dump(),
            R"({"angularTolerance":0.2,"tolerance":0.1})");
}

// Fills just the three fields the choice depends on: the id for the lookup, the name and the MIME
// type for the score.
ExternalFileSummary linked(std::string id, std::optional<std::string> name,
                           std::optional<std::string> mime) {
  ExternalFileSummary file;
  file.id = std::move(id);
  file.source_name = std::move(name);
  file.mime_type = std::move(mime);
  return file;
}

TEST(FindModelSourceFile, ScoresByModelTypeAndCadExtensionTheLaterWinningTies) {
  const std::vector<ExternalFileSummary> files = {
      linked("a", "a.step", std::nullopt), linked("b", "b.stl", std::nullopt),
      linked("n", "notes.txt", "text/plain"), linked("i", "Building.IFC", std::nullopt),
      linked("m", std::nullopt, "model/step")};
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> model_type;
    const char* chosen;  // nullptr: none
  };
  // With no model type "a.step" and "b.stl" score alike, so the later id wins: b for {a, b}, a for
  // {b, a}. Type "STEP" lifts a above b whatever the order and letter case. A plain text file is
  // still chosen when it is alone, and ids without a file are skipped.
  const std::vector<Case> cases = {
      {{"a", "b"}, std::nullopt, "b"},
      {{"a", "b"}, "STEP", "a"},
      {{"b", "a"}, std::nullopt, "a"},
      {{"n"}, std::nullopt, "n"},
      {{"n", "a"}, std::nullopt, "a"},
      {{"a", "n"}, std::nullopt, "a"},
      {{"i", "a"}, "ifc", "i"},
      {{"m", "a"}, std::nullopt, "a"},
      {{"missing", "b"}, std::nullopt, "b"},
      {{"missing"}, std::nullopt, nullptr},
      {{}, std::nullopt, nullptr},
  };
  // The order that decides ties is that of the ids in c.ids; the list of files stays the same for
  // each case.
  for (const Case& c : cases) {
    const ExternalFileSummary* chosen = find_model_source_file(c.ids, files, c.model_type);
    if (c.chosen == nullptr) {
      EXPECT_EQ(chosen, nullptr);
    } else {
      ASSERT_NE(chosen, nullptr) << ::testing::PrintToString(c.ids);
      EXPECT_EQ(chosen->id, c.chosen) << ::testing::PrintToString(c.ids);
    }
  }
}

TEST(ModelLoaderCode, IsThreeLinesWithTheIdAsAJsonLiteral) {
  // The code has no newline after its last line. An ifc or dxf model is emitted under its own
  // kind, while step and stl both go out as "parametric".
  EXPECT_EQ(model_loader_code(LoaderKind::ifc, "f1"),
            "import ifcopenshell\nmodel=ifcopenshell.open(resolve_external_file(\"f1\"))\n"
            "emit_output(model, kind=\"ifc\")");
  EXPECT_EQ(model_loader_code(LoaderKind::dxf, "f1"),
            "import ezdxf\nmodel=ezdxf.readfile(resolve_external_file(\"f1\"))\nemit_output(model, "
            "kind=\"dxf\")");
  EXPECT_EQ(model_loader_code(LoaderKind::step, "f1"),
            "from build123d import import_step\nmodel=import_step(resolve_external_file(\"f1\"))\n"
            "emit_output(model, kind=\"parametric\")");
  // The quote, backslash and line break must be escaped, or the id would end the Python string
  // early. The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(model_loader_code(LoaderKind::stl, "a\"b\\c\n\xff"),
            "from build123d import "
            "import_stl\nmodel=import_stl(resolve_external_file(\"a\\\"b\\\\c\\n\xEF\xBF\xBD\"))\n"
            "emit_output(model, kind=\"parametric\")");
}

TEST(PreviewOutputKind, FollowsTheLibrariesTheCodeNames) {
  // When both libraries are named, ifcopenshell wins. The search minds letter case, so the name in
  // capitals falls through to "parametric".
  EXPECT_EQ(preview_output_kind("import ifcopenshell\nimport ezdxf"), "ifc");
  EXPECT_EQ(preview_output_kind("import ezdxf"), "dxf");
  EXPECT_EQ(preview_output_kind("import IFCOPENSHELL"), "parametric");
  EXPECT_EQ(preview_output_kind(""), "parametric");
}

// Each test gets a fresh folder from TempDir. The entries' ages are set by hand, because pruning
// goes by modification time and files written in quick succession could tie.
struct CacheFolder : ::testing::Test {
  platform::TempDir dir = *platform::TempDir::create(PLOTVANE_CLI_TEST_TMP, "cacheXXXXXX");

  fs::path entry(const std::string& name, std::size_t size, std::time_t mtime) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    // The array holds the access time and then the modification time; both get the same value.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  // Counts whatever lies directly in the folder, so it also notices files that a test did not
  // name.
  std::size_t count() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  }
};

TEST_F(CacheFolder, PruningKeepsTheNewest128EntriesAmongThemTheNewOne) {
  // old000 is the oldest and old129 the newest of these. At 1 KiB each they stay far below the
  // size limit, so the number of entries alone decides.
  for (int i = 0; i < 130; ++i) entry(fmt::format("old{:03}.png", i), 1024, 1'000'000 + i);
  const fs::path fresh = entry("fresh.png", 1024, 2'000'000);
  // With a time of 1 these three would be the first to go if they counted as entries. They are
  // neither deleted nor counted towards the 128.
  entry("notes.txt", 1024, 1);
  entry("upper.PNG", 1024, 1);
  entry(".tmpabcdef", 1024, 1);
  prune_render_cache(dir.path(), fresh);
  EXPECT_TRUE(fs::exists(fresh));
  // The new one and the 127 newest old ones; the three oldest go.
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(fs::exists(dir.path() / fmt::format("old{:03}.png", i))) << i;
  for (int i = 3; i < 130; ++i)
    EXPECT_TRUE(fs::exists(dir.path() / fmt::format("old{:03}.png", i))) << i;
  for (const char* kept : {"notes.txt", "upper.PNG", ".tmpabcdef"})
    EXPECT_TRUE(fs::exists(dir.path() / kept));
  // 131 entries were written and 3 deleted, which leaves 128 beside the three files that pruning
  // ignores.
  EXPECT_EQ(count(), 128u + 3u);
}

TEST_F(CacheFolder, AnEntryJustWrittenOverTheSizeLimitStaysAlone) {
  for (int i = 0; i < 5; ++i) entry(fmt::format("old{}.png", i), 10, 1'000'000 + i);
  const fs::path big = dir.path() / "big.png";
  std::ofstream(big, std::ios::binary).put('x');
  // Sets the length to 300 MiB without writing that much data; pruning looks at the length.
  fs::resize_file(big, 300ull * 1024 * 1024);  // sparse
  const timespec times[2] = {{2'000'000, 0}, {2'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  // The second argument protects the new entry although it breaks the limit by itself. It also
  // uses up the whole allowance, so the five small entries go.
  prune_render_cache(dir.path(), big);
  EXPECT_TRUE(fs::exists(big));
  EXPECT_EQ(count(), 1u);
}

TEST_F(CacheFolder, AnOlderEntryOverTheSizeLimitIsDeletedWithEverythingAfterIt) {
  const fs::path fresh = entry("fresh.png", 10, 3'000'000);
  const fs::path big = dir.path() / "big.png";
  std::ofstream(big, std::ios::binary).put('x');
  fs::resize_file(big, 300ull * 1024 * 1024);
  const timespec times[2] = {{2'000'000, 0}, {2'000'000, 0}};
  // Places the big file between the other two in age, so pruning meets fresh.png first, then
  // big.png, then older.png.
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  entry("older.png", 10, 1'000'000);
  // Now the protected path is the small new file, so big.png has no exemption. The total stands at
  // 10 + 314572800 bytes once big.png is added, and stays over the limit when older.png is
  // reached, though older.png would fit beside fresh.png.
  prune_render_cache(dir.path(), fresh);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(big));
  // The running total counts the deleted entry too.
  EXPECT_FALSE(fs::exists(dir.path() / "older.png"));
}

TEST_F(CacheFolder, RendererIdentityCountsHundredNanosecondsSince1601) {
  const fs::path file = dir.path() / "renderer";
  std::ofstream(file, std::ios::binary) << "12345";
  // One second and 500 nanoseconds after 1970; the odd 500 shows that fractions of a second are
  // kept.
  const timespec times[2] = {{1, 500}, {1, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto identity = renderer_identity(file);
  ASSERT_TRUE(identity.has_value());
  // One second is 10000000 units and 500 ns are 5. Added to 116444736000000000, the units from
  // 1601 to 1970, they give the number shown. The 5 after it is the file's size in bytes, so a
  // change of time or length changes the identity.
  EXPECT_EQ(*identity, "SystemTime { intervals: 116444736010000005 }:5:v2");
  EXPECT_FALSE(renderer_identity(dir.path() / "missing").has_value());
}

TEST(RenderCacheEntry, IsNamedByTheHashOfKeyAndElement) {
  // The key and the element id are joined by a colon and hashed, so the file name has a fixed
  // length and holds only hex digits, whatever characters the id contains.
  ModelRenderCache cache{"/cache", std::string(64, 'a')};
  EXPECT_EQ(
      render_cache_entry_path(cache, "m1"),
      fs::path("/cache") / (plotvane::platform::sha256_hex(std::string(64, 'a') + ":m1") + ".png"));
  // The expectation above uses the same hash function as the code it tests, so this well-known
  // SHA-256 result for "abc" checks that function independently.
  EXPECT_EQ(plotvane::platform::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace plotvane::cli
