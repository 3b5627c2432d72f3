// Setup-profile verification over real profiles on disk: the manifest reader's faults,
// the ordered checks with their exact messages, links, and that nothing is written.
#include "plotvane/runtime/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::ProfileBuilder;
using testing::TempFolder;

// Every path below `root` with its kind, size, content digest and modification time.
std::string snapshot(const fs::path& root) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // lstat describes a link and not what it leads to, so replacing a file with a link would show
    // as a change.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The mode holds both the file type and the permission bits, and the time goes down to
    // nanoseconds. Access times are left out, because verification has to read the files.
    out += it->path().string() + " " + std::to_string(st.st_mode) + " " +
           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
    // Only regular files have content to hash. A link is covered by its own size and times.
    if (S_ISREG(st.st_mode)) out += " " + testing::sha256_of(testing::read_file(it->path()));
    out += "\n";
  }
  return out;
}

// One row of the fault table. `change` edits the builder before the profile is written, and
// `edit_text` alters the finished text afterwards, for faults that a JSON object cannot express,
// such as a duplicate key. Either may be null.
struct Case {
  std::string name;
  std::function<void(ProfileBuilder&)> change;
  // Replaces the written manifest's text, when set.
  std::function<std::string(std::string)> edit_text;
  std::string expected;  // empty: verification passes
};

const std::string kInvalid = "Invalid Python setup manifest";
const std::string kIncompatible =
    "The Python setup profile is incompatible with this app or platform. Reinstall Plotvane.";

// The kind a verification message belongs to: the catalogue's own checks, the operating
// system's texts, or the JSON reader's.
RuntimeError::Kind kind_of_message(std::string_view text) {
  // The comparison respects case, which separates the catalogue's "Invalid path" from the JSON
  // reader's "invalid type". "Invalid argument (os error 22)" matches none of these beginnings and
  // falls through to the next check.
  for (std::string_view own : {"Python setup", "The ", "Invalid path", "Invalid Python"})
    if (text.starts_with(own)) return RuntimeError::Kind::invalid_profile;
  // Asked second, because a message of the catalogue's own can also end in a system text, as the
  // one for a missing manifest does.
  if (text.ends_with(")") && text.find("(os error ") != std::string_view::npos)
    return RuntimeError::Kind::io;
  return RuntimeError::Kind::json;
}

// Runs each row on a fresh profile and compares the whole message and its kind. A row that breaks
// two rules at once also fixes the order in which the checks run.
TEST(SetupProfile, ManifestFaultTableGivesExactMessages) {
  const std::vector<Case> cases = {
      {"intact profile", nullptr, nullptr, ""},
      {"trailing line feeds and blanks pass", nullptr,
       [](std::string t) { return t + " \r\n\t\n"; }, ""},
      {"unknown keys are ignored",
       [](ProfileBuilder& b) {
         b.manifest()["extra"] = {{"nested", {1, 2, 3}}};
       },
       nullptr, ""},
      {"platform given",
       [](ProfileBuilder& b) { b.manifest()["pythonPlatform"] = "x86_64-manylinux_2_28"; }, nullptr,
       ""},
      {"platform null", [](ProfileBuilder& b) { b.manifest()["pythonPlatform"] = nullptr; },
       nullptr, ""},
      {"duplicate key", nullptr,
       [](std::string t) {
         return "{\"fingerprint\":\"" + std::string(64, 'b') + "\"," + t.substr(1);
       },
       "duplicate field `fingerprint` at line 3 column 15"},
      {"trailing text", nullptr, [](std::string t) { return t + "x"; },
       "trailing characters at line 16 column 1"},
      {"string schemaVersion", [](ProfileBuilder& b) { b.manifest()["schemaVersion"] = "2"; },
       nullptr, "invalid type: string \"2\", expected u32 at line 2 column 22"},
      {"negative expectedSchema", [](ProfileBuilder& b) { b.manifest()["expectedSchema"] = -7; },
       nullptr, "invalid value: integer `-7`, expected u32 at line 6 column 22"},
      {"number for a path", [](ProfileBuilder& b) { b.manifest()["executable"] = 5; }, nullptr,
       "invalid type: integer `5`, expected a string at line 7 column 17"},
      {"missing key named in table order",
       [](ProfileBuilder& b) {
         b.manifest().erase("executable");
         b.manifest().erase("target");
       },
       nullptr, "missing field `target` at line 13 column 1"},
      {"top-level number", nullptr, [](std::string) { return "5"; },
       "invalid type: integer `5`, expected struct Manifest at line 1 column 1"},
      {"shorter array", nullptr, [](std::string) { return std::string("[2,\"x\"]"); },
       "invalid length 2, expected struct Manifest with 8 elements at line 1 column 7"},
      {"fingerprint of 64 upper-case digits passes",
       [](ProfileBuilder& b) { b.manifest()["fingerprint"] = std::string(64, 'F'); }, nullptr, ""},
      {"fingerprint of 63 digits",
       [](ProfileBuilder& b) { b.manifest()["fingerprint"] = std::string(63, 'a'); }, nullptr,
       kInvalid},
      {"fingerprint of 65 digits",
       [](ProfileBuilder& b) { b.manifest()["fingerprint"] = std::string(65, 'a'); }, nullptr,
       kInvalid},
      {"fingerprint with a letter after f",
       [](ProfileBuilder& b) { b.manifest()["fingerprint"] = std::string(63, 'a') + "g"; }, nullptr,
       kInvalid},
      {"schemaVersion 3", [](ProfileBuilder& b) { b.manifest()["schemaVersion"] = 3; }, nullptr,
       kIncompatible},
      {"Windows target",
       [](ProfileBuilder& b) { b.manifest()["target"] = "x86_64-pc-windows-msvc"; }, nullptr,
       kIncompatible},
      {"executable ../uv", [](ProfileBuilder& b) { b.manifest()["executable"] = "../uv"; }, nullptr,
       kInvalid},
      {"executable ./uv", [](ProfileBuilder& b) { b.manifest()["executable"] = "./uv"; }, nullptr,
       kInvalid},
      {"executable /uv", [](ProfileBuilder& b) { b.manifest()["executable"] = "/uv"; }, nullptr,
       kInvalid},
      {"executable names a folder",
       [](ProfileBuilder& b) { b.manifest()["executable"] = "worker"; }, nullptr, kInvalid},
      {"executable missing", [](ProfileBuilder& b) { b.manifest()["executable"] = "uv2"; }, nullptr,
       kInvalid},
      {"no uv.lock listed",
       [](ProfileBuilder& b) {
         // The builder is written first so that "files" holds the real digests. The list is then
         // changed and handed back, and the test writes the profile once more.
         b.write();
         auto files = b.manifest()["files"];
         files.erase("uv.lock");
         b.list_files(files);
       },
       nullptr, kInvalid},
      {"no files listed", [](ProfileBuilder& b) { b.list_files(nlohmann::ordered_json::object()); },
       nullptr, kInvalid},
      {"a bad path sorts before a bad digest",
       [](ProfileBuilder& b) {
         b.write();
         auto files = b.manifest()["files"];
         // Entries are checked in byte order of their paths. "." is 0x2E and "a" is 0x61, so
         // "../x" is reached first and its fault is the one reported, although "a.txt" does not
         // exist either.
         files["a.txt"] = std::string(64, '0');
         files["../x"] = std::string(64, '0');
         b.list_files(files);
       },
       nullptr, "Invalid path in Python setup manifest"},
      {"a bad digest sorting first wins over a bad path",
       [](ProfileBuilder& b) {
         // "-" is 0x2D, one below ".", so this entry comes before "../x" and its wrong digest is
         // reported first. The file has to exist, or the message would be about a missing file.
         b.file("-a.txt", "data");
         b.write();
         auto files = b.manifest()["files"];
         files["-a.txt"] = std::string(64, '0');
         files["../x"] = std::string(64, '0');
         b.list_files(files);
       },
       nullptr, "Python setup file failed its checksum: -a.txt"},
      {"upper-case digest fails naming the path as written",
       [](ProfileBuilder& b) {
         b.file("docs\\Read Me.txt", "hello");
         b.write();
         auto files = b.manifest()["files"];
         std::string digest = files["docs\\Read Me.txt"];
         // The digest keeps its value and only the letter case changes, so the comparison is by
         // exact text. The fingerprint differs here: upper-case digits pass there.
         for (char& c : digest) c = static_cast<char>(std::toupper(c));
         files["docs\\Read Me.txt"] = digest;
         b.list_files(files);
       },
       nullptr, "Python setup file failed its checksum: docs\\Read Me.txt"},
      {"the uv entry with a wrong digest passes",
       [](ProfileBuilder& b) {
         b.write();
         auto files = b.manifest()["files"];
         files["uv"] = std::string(64, '0');
         b.list_files(files);
       },
       nullptr, ""},
      {"a listed file that is missing",
       [](ProfileBuilder& b) {
         b.write();
         auto files = b.manifest()["files"];
         files["gone.txt"] = std::string(64, '0');
         b.list_files(files);
       },
       nullptr, "No such file or directory (os error 2)"},
      {"a listed path holding a NUL byte",
       [](ProfileBuilder& b) {
         b.write();
         auto files = b.manifest()["files"];
         // The length has to be given, because a plain literal would stop at the NUL: 14
         // characters, the NUL and "x" make 16. The digest is that of the real pyproject.toml, so
         // code that cut the path at the NUL would find a matching file and wrongly pass.
         files[std::string("pyproject.toml\0x", 16)] = files["pyproject.toml"];
         b.list_files(files);
       },
       nullptr, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tmp;
    ProfileBuilder builder(tmp / "profile");
    if (c.change) c.change(builder);
    std::string text = builder.write();
    // Runs after the write, so the altered text is what verification reads.
    if (c.edit_text) testing::write_file(builder.folder() / "manifest.json", c.edit_text(text));
    // Taken after the last edit, so any difference later comes from the verification itself.
    std::string before = snapshot(tmp.path());
    auto result = verify_setup_profile(builder.folder());
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // An ASSERT leaves the test function, so a row that passes by mistake also ends the rows
      // after it. The error must not be read when there is none.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected);
      EXPECT_EQ(result.error().kind(), kind_of_message(c.expected));
    }
    EXPECT_EQ(snapshot(tmp.path()), before) << "verification changed the profile";
  }
}

TEST(SetupProfile, ArrayFormReadsTheEightFieldsByPosition) {
  TempFolder tmp;
  ProfileBuilder builder(tmp / "profile");
  builder.write();
  auto& m = builder.manifest();
  // The order here is the order in which the reader expects the fields. The fifth place is the
  // platform, and it must be filled with null: in an array a field cannot simply be left out.
  nlohmann::ordered_json array = {m["schemaVersion"], m["fingerprint"], m["target"],
                                  m["pythonVersion"], nullptr,          m["expectedSchema"],
                                  m["executable"],    m["files"]};
  testing::write_file(builder.folder() / "manifest.json", array.dump());
  auto result = verify_setup_profile(builder.folder());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->expected_schema, 7u);
  EXPECT_FALSE(result->python_platform);
  EXPECT_EQ(result->files.size(), 5u);

  // A ninth element makes the array too long, which is refused and not ignored, unlike an unknown
  // key in the object form.
  array.push_back(1);
  testing::write_file(builder.folder() / "manifest.json", array.dump());
  auto longer = verify_setup_profile(builder.folder());
  ASSERT_FALSE(longer);
  // The first 60 characters end just inside the word "at", so the position that follows is not
  // compared.
  EXPECT_EQ(longer.error().message().substr(0, 60),
            "invalid length 9, expected struct Manifest with 8 elements a");
}

TEST(SetupProfile, ReadsEveryFieldOfAValidManifest) {
  TempFolder tmp;
  // The second argument becomes the manifest's fingerprint, as the check further down shows.
  ProfileBuilder builder(tmp / "profile", std::string(64, 'c'));
  builder.manifest()["pythonPlatform"] = "x86_64-manylinux_2_28";
  builder.write();
  auto m = verify_setup_profile(builder.folder());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schema_version, 2u);
  EXPECT_EQ(m->fingerprint, std::string(64, 'c'));
  EXPECT_EQ(m->target, "x86_64-unknown-linux-gnu");
  EXPECT_EQ(m->python_version, "3.11");
  // An empty optional never equals a string, so this also proves that the platform was read.
  EXPECT_EQ(m->python_platform, "x86_64-manylinux_2_28");
  EXPECT_EQ(m->executable, "uv");
  EXPECT_EQ(m->files.begin()->first, "desktop-sandbox-profile.py");  // byte order
}

TEST(SetupProfile, MissingManifestNamesTheSystemError) {
  TempFolder tmp;
  // The profile folder itself is absent, so opening the manifest fails and the system's text is
  // appended to the message.
  auto result = verify_setup_profile(tmp / "nowhere");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Python setup profile is missing: No such file or directory (os error 2)");
}

TEST(SetupProfile, LinksLeadingOutOfTheProfileAreRefused) {
  TempFolder tmp;
  testing::write_file(tmp / "outside.txt", "outside");
  {
    ProfileBuilder builder(tmp / "p1");
    // The link will lead to the same text, so the digest matches and only the location can be the
    // reason for the refusal.
    builder.file("extra.txt", "outside");
    builder.write();
    // The swap comes after the write, so the manifest lists the digest of a regular file that was
    // once there.
    fs::remove(builder.folder() / "extra.txt");
    fs::create_symlink(tmp / "outside.txt", builder.folder() / "extra.txt");
    auto result = verify_setup_profile(builder.folder());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Python setup file escaped its resource directory");
  }
  {
    // A sibling whose name extends the profile's is still outside it.
    ProfileBuilder builder(tmp / "p2");
    builder.file("extra.txt", "outside");
    builder.write();
    // As plain text, the path of "p2x/extra.txt" begins with the path of "p2". A check by string
    // prefix would take it for inside, so whole path components have to be compared.
    testing::write_file(tmp / "p2x" / "extra.txt", "outside");
    fs::remove(builder.folder() / "extra.txt");
    fs::create_symlink(tmp / "p2x" / "extra.txt", builder.folder() / "extra.txt");
    auto result = verify_setup_profile(builder.folder());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Python setup file escaped its resource directory");
  }
  {
    ProfileBuilder builder(tmp / "p3");
    builder.write();
    // The link leads to an exact copy of the executable, so its content gives no cause for
    // refusal. uv has a message of its own.
    fs::copy_file(builder.folder() / "uv", tmp / "uv-outside");
    fs::remove(builder.folder() / "uv");
    fs::create_symlink(tmp / "uv-outside", builder.folder() / "uv");
    auto result = verify_setup_profile(builder.folder());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The bundled uv executable escaped its resource directory");
  }
  {
    // A link that stays inside is followed and hashed.
    ProfileBuilder builder(tmp / "p4");
    builder.file("extra.txt", "inside");
    builder.write();
    // The target is not listed in the manifest, and the profile still passes: a file that is not
    // listed is no fault.
    testing::write_file(builder.folder() / "store" / "real.txt", "inside");
    fs::remove(builder.folder() / "extra.txt");
    // A relative link is resolved from the folder that holds it, so this one stays within the
    // profile.
    fs::create_symlink("store/real.txt", builder.folder() / "extra.txt");
    EXPECT_TRUE(verify_setup_profile(builder.folder()));
  }
}

TEST(SetupProfile, PlainRelativePathRule) {
  // A "." component is refused only at the start, so "a/./b" passes and "./a" does not. A ".."
  // component is refused anywhere, but dots within a name, as in "a..b", are ordinary. A backslash
  // may stand inside a path but not begin one, and a drive prefix such as "C:" is refused even
  // with a relative rest. The doubled backslashes are C++ escapes for single ones.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"worker/worker_main.py", true},
      {"a//b", true},
      {"a/./b", true},
      {"a\\b", true},
      {"a/", true},
      {"a/.", true},
      {".hidden", true},
      {"a..b", true},
      {"", false},
      {".", false},
      {"./a", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"/a", false},
      {"\\a", false},
      {"\\\\server\\share", false},
      {"C:a", false},
      {"C:\\a", false},
      {"z:", false},
  };
  for (const auto& [text, plain] : rows) EXPECT_EQ(is_plain_relative_path(text), plain) << text;
}

}  // namespace
}  // namespace plotvane::runtime
