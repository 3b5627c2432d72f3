// The asset table the build generates, here from tests/fixtures/asset_dist.
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace asset_fixture {
// Declared by hand instead of through a header, so the namespace, name and type must match the
// generated definition.
const plotvane::app::FrontendAssetTable& fixture_assets();
}

namespace plotvane::app {
namespace {

// Opened as binary so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string fixture_file(const std::string& relative) {
  std::ifstream in(std::string(PLOTVANE_ASSET_FIXTURE) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(AssetTable, HoldsEveryFileOfTheFolderWithIdenticalBlobsStoredOnce) {
  const FrontendAssetTable& table = asset_fixture::fixture_assets();
  std::vector<std::string> keys;
  for (const auto& entry : table.entries) keys.emplace_back(entry.key);
  // The order is part of the check: keys come sorted, and the dot file and the empty file are
  // listed like the others.
  EXPECT_EQ(keys, (std::vector<std::string>{"/.gitignore", "/assets/js/a.js", "/assets/js/a.js.br",
                                            "/assets/js/b.js", "/empty.txt", "/index.html",
                                            "/wasm/nested/mod.wasm"}));
  // a.js and b.js are the same bytes.
  EXPECT_EQ(table.blobs.size(), 6u);
  // Compares addresses, not contents: both keys point at one stored blob, which is why seven keys
  // need six blobs.
  EXPECT_EQ(table.find("/assets/js/a.js")->data(), table.find("/assets/js/b.js")->data());
  EXPECT_EQ(table.find("/empty.txt")->size(), 1u);  // an empty Brotli stream
  EXPECT_EQ(text(*table.load("/empty.txt")), "");
}

TEST(AssetTable, DecodesByExactKeyOnly) {
  const FrontendAssetTable& table = asset_fixture::fixture_assets();
  EXPECT_EQ(text(*table.load("/index.html")), fixture_file("index.html"));
  EXPECT_EQ(text(*table.load("/wasm/nested/mod.wasm")), fixture_file("wasm/nested/mod.wasm"));
  // The .br copy is a file like any other: served as its own (compressed) bytes.
  EXPECT_EQ(text(*table.load("/assets/js/a.js.br")), fixture_file("assets/js/a.js.br"));
  // Near misses of real keys: no leading slash, other case, a cut name, a trailing slash, a folder
  // and a doubled slash. The root has no entry here either.
  for (const char* miss : {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/",
                           "/assets/js", "/assets//js/a.js"}) {
    EXPECT_FALSE(table.find(miss)) << miss;
  }
}

TEST(AssetTable, ScriptHashesEqualOnesComputedIndependently) {
  const FrontendAssetTable& table = asset_fixture::fixture_assets();
  // Python hashes the same .js files and prints the quoted hashes sorted, one to a line. The
  // pattern leaves out a.js.br.
  std::string command = std::string(
                            "/usr/bin/python3 -c \"import base64,hashlib,pathlib,sys;"
                            "r=pathlib.Path(sys.argv[1]);"
                            "print('\\n'.join(sorted(\\\"'sha256-\\\"+base64.b64encode("
                            "hashlib.sha256(p.read_bytes()).digest()).decode()+\\\"'\\\" "
                            "for p in r.rglob('*.js') if p.is_file())))\" ") +
                        PLOTVANE_ASSET_FIXTURE;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string expected;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) expected.append(buffer, n);
  // A non-zero status means the script failed, so its output is not used for the comparison.
  ASSERT_EQ(::pclose(pipe), 0);
  std::string actual;
  for (const auto& hash : table.script_hashes) {
    // Two quotes, the 7 characters of "sha256-" and 44 of Base64 for 32 bytes make 53.
    EXPECT_EQ(hash.size(), 53u);
    actual += std::string(hash) + "\n";
  }
  // a.js and b.js have equal contents, so the same hash is listed twice.
  EXPECT_EQ(table.script_hashes.size(), 2u);  // duplicates kept
  EXPECT_EQ(actual, expected);
  EXPECT_TRUE(table.inline_script_hashes.empty());
}

TEST(AssetTable, DamagedOrTruncatedStreamsDecodeToNothing) {
  const FrontendAssetTable& table = asset_fixture::fixture_assets();
  auto packed = *table.find("/index.html");
  EXPECT_FALSE(brotli_decompress(packed.first(packed.size() - 2)));
  std::vector<uint8_t> extra(packed.begin(), packed.end());
  // One byte after the end of a complete stream is refused too, so the input has to be used up
  // exactly.
  extra.push_back(0);
  EXPECT_FALSE(brotli_decompress(extra));
}

}  // namespace
}  // namespace plotvane::app
