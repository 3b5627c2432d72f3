/*
 * Checks three steps around a thumbnail worker: describing a job as JSON, reading the worker's
 * result, and choosing where the worker and its assets are loaded from. The first two are compared
 * as exact text, error messages and columns included, so a change in key order or wording fails
 * here. The last runs against a temporary folder tree that starts without the shipped files and
 * then gains them.
 */
#include "thumbnails/model_thumbnails.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;

// Accepted input is written back with all five keys, so absent values show up as null, or as ""
// for outputPath. An explicit null is fine for renderer but refused for outputPath. Columns count
// from 1 and point at where reading stopped: in the duplicate row, column 29 is the closing quote
// of the second "width".
TEST(ThumbnailResult, IsReadAsAnObjectOrAnArrayOfTwoToFiveValues) {
  struct Row {
    const char* text;
    const char* answer;  // the five-key answer, or the reader's message
  } rows[] = {
      {R"( {"width":1,"height":2,"extra":[1]} )",
       R"({"width":1,"height":2,"renderer":null,"isGpu":null,"outputPath":""})"},
      {R"({"width":1,"height":2,"renderer":null,"isGpu":true,"outputPath":"p"})",
       R"({"width":1,"height":2,"renderer":null,"isGpu":true,"outputPath":"p"})"},
      {"[5,6]", R"({"width":5,"height":6,"renderer":null,"isGpu":null,"outputPath":""})"},
      {R"([5,6,"gl",false,"q"])",
       R"({"width":5,"height":6,"renderer":"gl","isGpu":false,"outputPath":"q"})"},
      {"[5]",
       "invalid length 1, expected struct ThumbnailResult with 5 elements at line 1 column 3"},
      {R"([5,6,"gl",false,"q",1])",
       "invalid length 6, expected struct ThumbnailResult with 5 elements at line 1 column 22"},
      {"7", "invalid type: integer `7`, expected struct ThumbnailResult at line 1 column 1"},
      {R"({"width":1,"height":2,"width":3})", "duplicate field `width` at line 1 column 29"},
      {R"({"width":1,"height":-2})",
       "invalid value: integer `-2`, expected u32 at line 1 column 22"},
      {R"({"width":1,"height":2,"outputPath":null})",
       "invalid type: null, expected a string at line 1 column 39"},
      {R"({"width":1,"height":2} x)", "trailing characters at line 1 column 24"},
  };
  for (const Row& row : rows) {
    auto read = read_thumbnail_result(row.text);
    EXPECT_EQ(read ? thumbnail_result_json(*read) : read.error().message(), row.answer) << row.text;
  }
}

// Sizes are clamped to 1 through 2048, so 0 becomes 1 and 5000 becomes 2048. Keys are sorted at
// every depth, also in objects inside arrays, and the escaped letter comes out as its two UTF-8
// bytes.
TEST(ThumbnailJob, DescriptionIsCompactSortedAndClamped) {
  ThumbnailRequest request;
  request.job_id = "j";
  request.kind = "svg";
  request.width = 0;
  request.height = 5000;
  request.viewer_state = nlohmann::json::parse(R"({"b":{"z":1,"a":[{"y":0,"x":1}]},"a":"\u00e9"})");
  EXPECT_EQ(thumbnail_job_json(request, "/d"),
            "{\"height\":2048,\"inputPath\":\"/d/"
            "input.bin\",\"jobId\":\"j\",\"kind\":\"svg\",\"mimeType\":null,"
            "\"outputPath\":\"/d/"
            "thumbnail.png\",\"viewerState\":{\"a\":\"\xc3\xa9\",\"b\":{\"a\":[{\"x\":1,\"y\":0}],"
            "\"z\":1}},\"width\":1}");
  // Both limits themselves pass unchanged.
  request.width = 2048;
  request.height = 1;
  request.viewer_state.reset();
  request.mime_type = "model/x";
  auto job = nlohmann::json::parse(thumbnail_job_json(request, "/d"));
  EXPECT_EQ(job["width"], 2048);
  EXPECT_EQ(job["height"], 1);
  EXPECT_EQ(job["mimeType"], "model/x");
  EXPECT_TRUE(job["viewerState"].is_null());
}

TEST(ThumbnailPlaces, ShippedFilesWinOverTheBuildTree) {
  const char* root = std::getenv("PLOTVANE_TEST_TMP");
  fs::path base = root ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(base);
  std::string pattern = (base / "thumbplaces-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // mkdtemp fills in the X characters in place, so the path can be taken from pattern only after
  // that call.
  const fs::path dir = pattern;
  const fs::path resources = dir / "resources", exe = dir / "bin", build = dir / "build";
  fs::create_directories(resources / "thumbnail-renderer");
  fs::create_directories(exe);

  // The shipped thumbnail-renderer folder exists but is empty. That is not enough to choose it, so
  // both answers still point into the build tree.
  auto places = thumbnail_places(resources, exe, build);
  EXPECT_EQ(places.assets_dir, build / "thumbnail-renderer");
  EXPECT_EQ(places.worker, build / "binaries" / "plotvane-thumbnail");
  EXPECT_EQ(thumbnail_places(resources, std::nullopt, build).worker,
            build / "binaries" / "plotvane-thumbnail");

  // Each temporary stream closes at the end of its statement, so both files exist before the next
  // lookup. The worker is an ordinary file without execute permission, which shows that the lookup
  // does not ask for it.
  std::ofstream(resources / "thumbnail-renderer" / "browser.js") << "//";
  std::ofstream(exe / "plotvane-thumbnail") << "#!";
  places = thumbnail_places(resources, exe, build);
  EXPECT_EQ(places.assets_dir, resources / "thumbnail-renderer");
  EXPECT_EQ(places.worker, exe / "plotvane-thumbnail");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace plotvane::app
