// Skill archives into place: crafted archives that lie in every field, the contained
// path rule, the swap through the backup folder, and what survives each failure.
#include "release_skills/skill_archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crafted_zip.h"
#include "release_skills/skill_marker.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
using plotvane::testing::crafted_zip;
using plotvane::testing::TempDir;
using plotvane::testing::ZipEntry;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives a flat view of a tree for exact comparison: folders end in a slash, files carry their
// content after an equals sign. Directory iteration has no fixed order, hence the sort.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    out.push_back(fs::relative(it->path(), root).string() +
                  (it->is_directory() ? "/" : "=" + read(it->path())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The default content is one byte long, which the size limit rows count on.
ZipEntry file(std::string name, std::string data = "x") {
  ZipEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}
ZipEntry folder(std::string name) {
  return file(std::move(name), "");
}

struct Skills {
  TempDir dir;
  fs::path root() const { return dir.path() / "skills"; }
  // An installed "plotvane" to prove that failures leave it alone.
  void old_skill() {
    fs::create_directories(root() / "plotvane");
    std::ofstream(root() / "plotvane" / "SKILL.md") << "old";
  }
  Result<void> install(const std::vector<ZipEntry>& entries, std::string name = "plotvane") {
    auto bytes = crafted_zip(entries);
    return install_skill_archive(root(), name, bytes);
  }
};

TEST(SkillArchive, InstallsTheContentBelowTheTopFolder) {
  Skills s;
  s.old_skill();
  // Paths are normalised before anything is placed: the leading slash, the doubled slash, the ./
  // and the docs/../docs detour vanish, so a.md ends up in plotvane/docs. A marker file inside the
  // archive is installed as it comes.
  ASSERT_TRUE(s.install(
      {folder("plotvane/"), file("plotvane", "a file named like the top folder is skipped"),
       file("plotvane/SKILL.md", "new"), folder("plotvane/docs/"),
       file("./plotvane/docs/../docs/a.md", "A"), file("/plotvane/b.md", "B"),
       file("plotvane//c.md", "C"), file("plotvane/.plotvane-release.json", "from the archive")}));
  EXPECT_EQ(listing(s.root()), (std::vector<std::string>{
                                   "plotvane/", "plotvane/.plotvane-release.json=from the archive",
                                   "plotvane/SKILL.md=new", "plotvane/b.md=B", "plotvane/c.md=C",
                                   "plotvane/docs/", "plotvane/docs/a.md=A"}))
      << "no staging or backup folder is left";
}

TEST(SkillArchive, RefusesHostileOrWrongArchivesAndLeavesTheOldFolder) {
  const uint32_t limit = 20u << 20;
  struct Row {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: any reader error
  };
  ZipEntry link = file("plotvane/link", "/etc/passwd");
  // Unix attributes sit in the upper 16 bits of this field. 0120777 is a symbolic link with mode
  // 777, and the entry's data is the link's target.
  link.external = 0120777u << 16;
  ZipEntry encrypted = file("plotvane/SKILL.md");
  encrypted.flags = 1;
  ZipEntry bad_crc = file("plotvane/SKILL.md", "content");
  bad_crc.crc = 1234;
  // These 20 MiB plus the one-byte SKILL.md make 20971521 bytes, one over the limit.
  ZipEntry declared_limit = file("plotvane/big", std::string(limit, 'a'));
  ZipEntry near_max = file("plotvane/huge");
  near_max.zip64_size = 0x7FFFFFFFFFFFFFF0ull;
  ZipEntry top = file("plotvane/top");
  // Added to the one byte of SKILL.md, this size wraps to 0 in 64 bits, so a plain sum would look
  // tiny. The size in near_max does not wrap, which is why the two rows expect different errors.
  top.zip64_size = 0xFFFFFFFFFFFFFFFFull;
  // The NUL row passes the length 12 because a plain literal would end at the zero byte. C2 B9 is
  // a superscript one, which Windows accepts as the digit of a COM device name. A folder called
  // SKILL.md does not stand in for the required file.
  const std::vector<Row> rows = {
      {"backslash",
       {file("plotvane/SKILL.md"), file("plotvane\\x")},
       "Invalid skill archive entry"},
      {"colon", {file("plotvane/a:b")}, "Invalid skill archive entry"},
      {"link", {file("plotvane/SKILL.md"), link}, "Invalid skill archive entry"},
      {"nul",
       {file("plotvane/SKILL.md"), file(std::string("plotvane/a\0b", 12))},
       "Skill archive path escapes its directory"},
      {"device", {file("plotvane/CON.txt")}, "Skill archive path escapes its directory"},
      {"superscript", {file("plotvane/com\xC2\xB9")}, "Skill archive path escapes its directory"},
      {"parent", {file("../plotvane/SKILL.md")}, "Skill archive path escapes its directory"},
      {"wrong root", {file("Plotvane/SKILL.md")}, "Unexpected skill archive root"},
      {"other skill", {file("plotvane-extra/SKILL.md")}, "Unexpected skill archive root"},
      {"no skill file",
       {folder("plotvane/"), file("plotvane/README.md"), folder("plotvane/SKILL.md/")},
       "Skill archive has no SKILL.md"},
      {"declared one byte over",
       {file("plotvane/SKILL.md"), declared_limit},
       "Invalid skill archive entry"},
      {"zip64 near the top", {file("plotvane/SKILL.md"), near_max}, "Invalid skill archive entry"},
      {"zip64 sum past 64 bits", {file("plotvane/SKILL.md"), top}, "Skill archive is too large"},
      {"encrypted", {encrypted}, "No password provided"},  // the reader's own texts
      {"bad crc", {bad_crc}, "CRC error"},
  };
  for (const auto& row : rows) {
    Skills s;
    // Each row gets a fresh tree, and the exact listing below also rules out leftover staging or
    // backup folders.
    s.old_skill();
    auto done = s.install(row.entries);
    ASSERT_FALSE(done) << row.name;
    if (!row.error.empty())
      EXPECT_EQ(done.error(), row.error) << row.name;
    else
      EXPECT_FALSE(done.error().message().empty()) << row.name;
    EXPECT_EQ(listing(s.root()), (std::vector<std::string>{"plotvane/", "plotvane/SKILL.md=old"}))
        << row.name;
  }
}

TEST(SkillArchive, ExactlyTheDeclaredLimitInstalls) {
  Skills s;
  // 20971519 bytes here and one in SKILL.md add up to 20971520, so the limit itself is still
  // allowed.
  ZipEntry big =
      file("plotvane/big", std::string((20u << 20) - 1, 'a'));  // with SKILL.md: exactly 20 MiB
  ASSERT_TRUE(s.install({file("plotvane/SKILL.md"), big}));
}

TEST(SkillArchive, RefusesUnmanagedNamesAndPlainFileDestinations) {
  // The name has to match exactly, so a capital letter or a trailing space is enough for a
  // refusal, and that comes before the skills root is created.
  for (std::string name : {"Plotvane", "plotvane ", "other"}) {
    Skills s;
    EXPECT_EQ(s.install({file(name + "/SKILL.md")}, name).error(), "Unmanaged skill name");
    EXPECT_FALSE(fs::exists(s.root())) << "nothing is touched";
  }
  Skills s;
  fs::create_directories(s.root());
  // This name is a managed one, so the install gets past the name check and fails on the plain
  // file standing where the folder belongs.
  std::ofstream(s.root() / "jex") << "mine";
  EXPECT_EQ(s.install({file("jex/SKILL.md")}, "jex").error(),
            "Skill destination is not a directory: jex");
  EXPECT_EQ(read(s.root() / "jex"), "mine");
}

TEST(SkillArchive, ALinkedDestinationIsReplacedAndItsTargetSurvives) {
  Skills s;
  fs::create_directories(s.root());
  fs::path elsewhere = s.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "SKILL.md") << "kept";
  // The install replaces the link itself. Writing through it would overwrite the file kept in
  // elsewhere.
  fs::create_directory_symlink(elsewhere, s.root() / "plotvane");
  ASSERT_TRUE(s.install({file("plotvane/SKILL.md", "new")}));
  EXPECT_FALSE(fs::is_symlink(s.root() / "plotvane"));
  EXPECT_EQ(read(s.root() / "plotvane" / "SKILL.md"), "new");
  EXPECT_EQ(read(elsewhere / "SKILL.md"), "kept");
  EXPECT_EQ(listing(s.root()).size(), 2u) << "no backup is left";
}

TEST(SkillArchive, ContainedPathsAndNames) {
  using P = std::optional<std::vector<std::string>>;
  EXPECT_EQ(contained_path("plotvane/docs/../SKILL.md"), P({"plotvane", "SKILL.md"}));
  EXPECT_EQ(contained_path("/plotvane/SKILL.md"), P({"plotvane", "SKILL.md"}));
  // The depth is 1 after a, back to 0, then below the root, so the whole path is refused and not
  // cut down to b.
  EXPECT_EQ(contained_path("a/../../b"), std::nullopt);
  EXPECT_EQ(contained_path(std::string_view("plotvane/a\0b", 12)), std::nullopt);
  // Windows device names are refused in either case, with an extension, with the superscript digit
  // C2 B3 and with a space before the dot. A trailing dot or space, the DEL character and a length
  // of 256 fail as well, while 255 passes below.
  for (std::string bad :
       std::vector<std::string>{"CON", "con.txt", "Lpt9", "COM\xC2\xB3.md", "aux .x", "CLOCK$",
                                "a.", "a ", "a|b", "a\x7F", std::string(256, 'a'), ""}) {
    EXPECT_FALSE(is_valid_file_name(bad)) << bad;
  }
  for (std::string good : std::vector<std::string>{"COM0", "COM10", "CONSOLE", "a.b",
                                                   std::string(255, 'a'), "\xC3\xA9"}) {
    EXPECT_TRUE(is_valid_file_name(good)) << good;
  }
  // Byte 82 alone is not valid UTF-8. In code page 437 it is an e with an acute accent, which
  // UTF-8 writes as C3 A9. The next name is valid UTF-8 already and stays unchanged.
  EXPECT_EQ(entry_name_text("caf\x82"), "caf\xC3\xA9") << "not UTF-8: code page 437";
  EXPECT_EQ(entry_name_text("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(SkillMarker, WritesCompactSortedJsonAndReadsStrictly) {
  TempDir dir;
  ASSERT_TRUE(write_skill_marker(dir.path(), "v1.2.0", std::nullopt));
  EXPECT_EQ(read(dir.path() / ".plotvane-release.json"), R"({"digest":null,"release":"v1.2.0"})");
  ASSERT_TRUE(write_skill_marker(dir.path(), "v1", std::string("sha256:ab")));
  EXPECT_EQ(read(dir.path() / ".plotvane-release.json"),
            R"({"digest":"sha256:ab","release":"v1"})");
  EXPECT_FALSE(write_skill_marker(dir.path() / "missing", "v1", std::nullopt))
      << "the folder is not created";

  // Reading accepts more than writing produces: unknown fields are ignored, a missing digest
  // counts as null, and a two-element array is taken as release, then digest.
  EXPECT_EQ(parse_skill_marker(R"({"release":"1","other":[1]})"), (SkillMarker{"1", std::nullopt}));
  EXPECT_EQ(parse_skill_marker(R"(["1","sha256:x"])"), (SkillMarker{"1", "sha256:x"}));
  EXPECT_EQ(parse_skill_marker(" {\"digest\":null,\"release\":\"2\"}\n"),
            (SkillMarker{"2", std::nullopt}));
  // A missing or non-string release, a repeated key and text after the closing brace are refused.
  for (std::string bad : {R"({"digest":"d"})", R"({"release":"1","release":"2"})",
                          R"({"release":1})", R"({"release":"1"} x)", "not json"}) {
    EXPECT_FALSE(parse_skill_marker(bad)) << bad;
  }
}

}  // namespace
}  // namespace plotvane::app
