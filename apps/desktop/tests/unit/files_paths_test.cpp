// Path normalisation, the file scope, file times, the drawing save and the binary read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_scope/fs_paths.h"
#include "files/binary_files.h"
#include "files/drawing_save.h"
#include "files/file_time.h"
#include "files/fs_answer.h"
#include "files/fs_commands.h"
#include "files/regular_file.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/shell/fs_scope.h"
#include "release_skills/skill_archive.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// A file that cannot be opened reads as an empty string, so a wrong or missing file shows up as a
// failed comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes into the existing file rather than replacing it, so a mode set earlier with chmod
// survives. The stream closes on return, which makes the bytes visible to the code under test.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Lists one level, folders included, in sorted order. Comparing the whole list catches a forgotten
// temporary file or lock whatever its name is.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are built in the order they are declared: home must exist before the app is built and
// before data and outside are derived from it, and it is destroyed after them.
struct Fixture : ::testing::Test {
  TempHome home;
  shell::App app = [] {
    shell::Builder builder;
    auto built = builder.build(testing::test_context());
    // A member initializer has no test body to return from, so a failed build is thrown; the test
    // framework reports the exception as a failure of that test.
    if (!built) throw std::runtime_error(built.error().message());
    return *built;
  }();
  fs::path data = home.data_dir();
  fs::path outside = home.path() / "outside";
  void SetUp() override {
    fs::create_directories(data);
    fs::create_directories(outside);
  }
};

TEST(NormalizeFsPath, TrimsAndTurnsFileUrlsIntoPathsWhileOtherTextStaysAsItIs) {
  struct Case {
    std::string text;
    std::string path;
  };
  // Only text that starts with lower-case "file:" is decoded, which is why the plain path keeps
  // its %20 and "FILE:" stays whole. Escapes that cannot be decoded stay as written: %zz is not
  // hexadecimal, %2 is cut short and a lone %FF is not UTF-8. The host "localhost" is dropped in
  // lower case only, and other hosts become the start of the path. The second row has a no-break
  // space and an ideographic space as blanks to trim. The explicit length 7 keeps the NUL inside
  // the expected string.
  const std::vector<Case> cases = {
      {"  /home/a/b.jex  ", "/home/a/b.jex"},
      {"\xC2\xA0\t/home/a/b.jex\xE3\x80\x80\n", "/home/a/b.jex"},
      {"file:///home/a/My%20Drawing.jex", "/home/a/My Drawing.jex"},
      {"file://localhost/home/a/My%20Drawing.jex", "/home/a/My Drawing.jex"},
      {"file:/home/a/My%20Drawing.jex", "/home/a/My Drawing.jex"},
      {"file:///C:/Users/a/My%20Drawing.jex", "C:/Users/a/My Drawing.jex"},
      {"file:C:/Users/a/My%20Drawing.jex", "C:/Users/a/My Drawing.jex"},
      {"/home/a/My%20Drawing.jex", "/home/a/My%20Drawing.jex"},
      {"FILE:///home/a.jex", "FILE:///home/a.jex"},
      {"file:///home/J%C3%BCrgen.jex", "/home/J\xC3\xBCrgen.jex"},
      {"file:///home/a%zz.jex", "/home/a%zz.jex"},
      {"file:///home/a%FF.jex", "/home/a%FF.jex"},
      {"file:///home/a%2", "/home/a%2"},
      {"file://server/share/a.jex", "server/share/a.jex"},
      {"file://localhost", ""},
      {"file://LOCALHOST/a", "LOCALHOST/a"},
      {"file:///x%00.jex", std::string("/x\0.jex", 7)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_fs_path(c.text), c.path) << c.text;
}

TEST_F(Fixture, TheScopeApprovesTheDataFolderAndAllowedFilesAndRefusesTheRest) {
  write(data / "a.jex", "x");
  write(outside / "picked.jex", "x");
  write(outside / "secret.txt", "x");
  // The link lies inside the data folder but points outside it, so its row passes only if the
  // scope judges the place a link leads to.
  fs::create_symlink(outside / "secret.txt", data / "link.txt");
  // Allows this one file. Its neighbour secret.txt stays refused, which shows that the approval
  // does not spread to the folder.
  allow_path_in_fs_scope(app, (outside / "picked.jex").string());
  // Approved paths come back with links resolved, so the expected ones are built on canonical
  // folders; otherwise a temporary folder reached through a link would not match.
  auto canonical_data = fs::canonical(data);
  auto canonical_outside = fs::canonical(outside);

  struct Case {
    std::string text;
    std::optional<fs::path> approved;
    std::string refusal;
  };
  // The file itself need not exist, as new.jex shows, but its folder must: a missing folder
  // answers with the system's ENOENT text before the scope is judged. The row for the "-other"
  // folder gets that text for the same reason, since nothing creates that folder here.
  const std::vector<Case> cases = {
      {(data / "a.jex").string(), canonical_data / "a.jex", ""},
      {"file://" + (data / "new.jex").string(), canonical_data / "new.jex", ""},
      {(data / "missing" / "new.jex").string(), std::nullopt, platform::os_error_text(ENOENT)},
      {"file://" + (outside / "picked.jex").string(), canonical_outside / "picked.jex", ""},
      {(outside / "secret.txt").string(), std::nullopt, std::string(kOutsideScope)},
      {(data / "link.txt").string(), std::nullopt, std::string(kOutsideScope)},
      {(home.data_dir().parent_path() / "com.harvolin.plotvane-other" / "x").string(), std::nullopt,
       platform::os_error_text(ENOENT)},
      {"", std::nullopt, std::string(kNoParent)},
      {"   ", std::nullopt, std::string(kNoParent)},
      {"file:///x%00.jex", std::nullopt, std::string(kNulInPath)},
  };
  for (const auto& c : cases) {
    auto result = ensure_path_in_fs_scope(app, c.text);
    if (c.approved) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message();
      EXPECT_EQ(*result, *c.approved) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error().message(), c.refusal) << c.text;
    }
  }
}

// Every entry of the desktop that takes a path, given one that holds a NUL byte: each keeps
// its own outcome and text, and none acts on the name cut short at the NUL (an existing
// document there, or a file it would write).
TEST_F(Fixture, EachPathEntryAnswersANulByteWithItsOwnOutcome) {
  write(data / "a.jex", "x");
  write(outside / "picked.jex", "x");
  // Built from a counted string because a literal turned into a string would end at its first NUL.
  // Appended to a.jex it gives a name that a C function would read as the existing document.
  const std::string cut = std::string(1, '\0') + "x";
  const fs::path nul_doc = (data / "a.jex").string() + cut;
  // The URL form of the same name: %00 is decoded into the NUL byte, so the check has to come
  // after decoding.
  const std::string nul_url = "file://" + (data / "a.jex").string() + "%00x";
  const std::string nul_text(kNulInPath);
  const std::string refused = "refused: " + nul_text;
  // Reduces results of different value types to one text, so that a single table can compare them
  // all.
  auto message = [](const auto& r) {
    return r ? std::string("ok") : "refused: " + r.error().message();
  };

  struct Row {
    const char* entry;
    std::function<std::string()> call;
    std::string outcome;
  };
  // The outcomes differ by entry: most answer with the text for a NUL in the path, opening a file
  // gives the system's EINVAL, and resolve gives an empty path. The "<end>" mark makes that empty
  // path visible in the comparison.
  const Row rows[] = {
      {"ensure_path_in_fs_scope", [&] { return message(ensure_path_in_fs_scope(app, nul_url)); },
       refused},
      {"ensure_in_fs_scope", [&] { return message(ensure_in_fs_scope(app, nul_doc)); }, refused},
      {"ensure_new_tree_in_fs_scope",
       [&] { return message(ensure_new_tree_in_fs_scope(app, fs::path(nul_doc) / "sub")); },
       refused},
      {"canonicalize", [&] { return message(canonicalize(nul_doc)); }, refused},
      {"save_native_drawing",
       [&] { return to_json(save_native_drawing(nul_url, bytes("y"), std::nullopt, true)); },
       R"({"success":false,"error":"path contains a NUL byte"})"},
      {"open_regular_file", [&] { return message(open_regular_file(nul_doc)); },
       "refused: " + platform::os_error_text(EINVAL)},
      {"FsScope::resolve", [&] { return shell::FsScope::resolve(nul_doc).string() + "<end>"; },
       "<end>"},
      {"contained_path",
       [&] { return std::string(contained_path("a" + cut) ? "a path" : "no path"); }, "no path"},
      {"allow_path_in_fs_scope",
       [&] {
         // The effect of the call is seen by asking for the name as it reads up to the NUL. If the
         // cut name had been allowed, this row would answer "ok".
         allow_path_in_fs_scope(app, (outside / "picked.jex").string() + cut);
         return message(ensure_in_fs_scope(app, outside / "picked.jex"));
       },
       "refused: " + std::string(kOutsideScope)},
  };
  // The folder is checked after each row, so an entry that wrote "y" into a.jex or left a lock or
  // temporary file is named by the trace.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(row.call(), row.outcome);
    EXPECT_EQ(read(data / "a.jex"), "x");
    EXPECT_EQ(names_in(data), std::vector<std::string>{"a.jex"});
  }
}

TEST_F(Fixture, ASiblingFolderWhoseNameStartsLikeTheDataFolderIsNotUnderIt) {
  fs::path sibling = data.parent_path() / "com.harvolin.plotvane-evil";
  // The sibling has to exist. Without it the answer would be ENOENT for the missing folder, and
  // the comparison with the data folder would not be reached.
  fs::create_directories(sibling);
  auto result = ensure_path_in_fs_scope(app, (sibling / "x.jex").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), kOutsideScope);
}

TEST_F(Fixture, ANewTreeIsJudgedByItsNearestExistingAncestorAndRefusesDotDot) {
  // None of a, b and c exists, so the nearest existing ancestor is the data folder. The missing
  // parts are then put back onto its canonical path, as the next check shows.
  auto fine = ensure_new_tree_in_fs_scope(app, data / "a" / "b" / "c");
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_EQ(*fine, fs::canonical(data) / "a" / "b" / "c");
  // Step by step this goes into a, back to the data folder, then to its parent, and so ends
  // outside. Judging by the existing ancestor alone would approve it, because that ancestor is the
  // data folder.
  auto escape = ensure_new_tree_in_fs_scope(app, data / "a" / ".." / ".." / "outside-new");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().message(), kOutsideScope);
  EXPECT_FALSE(ensure_new_tree_in_fs_scope(app, outside / "x" / "y"));
}

TEST_F(Fixture, StateFilesAndTheDataFolderItselfAreProtected) {
  auto folder = fs::canonical(data);
  EXPECT_TRUE(is_protected_path(app, folder));
  // The parent counts as protected too, since it holds the data folder.
  EXPECT_TRUE(is_protected_path(app, folder.parent_path()));
  EXPECT_TRUE(is_protected_path(app, folder / "local-file-grants.json"));
  EXPECT_TRUE(is_protected_path(app, folder / "recent-documents.json"));
  EXPECT_TRUE(is_protected_path(app, folder / "dock-workspace.json"));
  // The same file name is protected directly in the data folder but not inside user-storage, so
  // the rule goes by place as well as by name.
  EXPECT_FALSE(is_protected_path(app, folder / "user-storage" / "recent-documents.json"));
  EXPECT_FALSE(is_protected_path(app, folder / "user-storage"));
}

TEST_F(Fixture, AReadLeavesOnlyALargeRegularFileOpenAndOnlyForACallerThatTakesIt) {
  // The two sizes sit on either side of the limit: exactly kFileBodyFrom bytes count as large, one
  // byte less as small.
  const std::string large(kFileBodyFrom, 'L');
  const std::string small(kFileBodyFrom - 1, 's');
  write(data / "large.jex", large);
  write(data / "small.jex", small);
  struct Case {
    const char* name;
    bool file_body;
    // A reference, to avoid copying large contents into each case. The strings it refers to live
    // until the end of the test.
    const std::string& content;
    bool left_open;
  };
  // The file stays open only when the size and the caller's flag both ask for it; in the other two
  // cases the content comes back as bytes.
  for (const Case& c :
       {Case{"large.jex", true, large, true}, Case{"large.jex", false, large, false},
        Case{"small.jex", true, small, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.file_body ? " for a file channel" : ""));
    auto read = read_binary_blocking(app, (data / c.name).string(), c.file_body);
    ASSERT_TRUE(read) << read.error().message();
    if (c.left_open) {
      ASSERT_TRUE(read->file);
      EXPECT_TRUE(read->bytes.empty());
      EXPECT_EQ(read->file->size, c.content.size());
      std::string sent(c.content.size(), '\0');
      // Reading at offset 0 does not depend on where the descriptor's position was left.
      EXPECT_EQ(::pread(read->file->fd.get(), sent.data(), sent.size(), 0),
                static_cast<ssize_t>(sent.size()));
      EXPECT_EQ(sent, c.content);
    } else {
      EXPECT_FALSE(read->file);
      EXPECT_EQ(std::string(read->bytes.begin(), read->bytes.end()), c.content);
    }
  }
  // Refusals come before any file is opened, whichever the channel.
  auto outside_read = read_binary_blocking(app, (outside / "x.jex").string(), true);
  ASSERT_FALSE(outside_read);
  EXPECT_EQ(outside_read.error().message(), kOutsideScope);
  // The data folder is in scope, so this refusal is about the kind of file and not about the
  // place.
  auto folder = read_binary_blocking(app, data.string(), true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
}

TEST(FormatFileTime, TruncatesMillisecondsPadsTheYearAndIsEmptyBefore1970) {
  EXPECT_EQ(format_file_time(0, 500000000), "1970-01-01T00:00:00.500Z");
  // The arguments are seconds and nanoseconds. Rounding 999999999 ns would move the time into the
  // next second; cutting it gives .999.
  EXPECT_EQ(format_file_time(0, 999999999), "1970-01-01T00:00:00.999Z");
  // 2000 is a leap year because it divides by 400, although it is a century year. The 1000000 ns
  // are exactly one millisecond.
  EXPECT_EQ(format_file_time(951782400, 1000000), "2000-02-29T00:00:00.001Z");
  EXPECT_EQ(format_file_time(1767323045, 678000000), "2026-01-02T03:04:05.678Z");
  EXPECT_EQ(format_file_time(253402300799, 0), "9999-12-31T23:59:59.000Z");
  // One second after the line above the year needs a fifth digit, so four digits are the least
  // width and not a limit.
  EXPECT_EQ(format_file_time(253402300800, 0), "10000-01-01T00:00:00.000Z");
  // Past the years a calendar type holds (32767) the date is still exact.
  EXPECT_EQ(format_file_time(1034058143999, 0), "34737-12-31T13:19:59.000Z");
  EXPECT_EQ(format_file_time(INT64_MAX, 0), "292277026596-12-04T15:30:07.000Z");
  // Seconds of -1 plus 999 ms is one millisecond before 1970, and even that gives an empty text.
  EXPECT_EQ(format_file_time(-1, 999000000), "");
}

constexpr std::string_view kOk = R"({"success":true})";
constexpr std::string_view kExists =
    R"({"success":false,"error":"The drawing already exists. Reopen it or choose Save As."})";
constexpr std::string_view kChanged = R"({"success":false,"error":"The drawing changed on disk."})";

TEST_F(Fixture, TheSaveMatrixOfExistenceHashAndOverwrite) {
  const std::string old_bytes = "old drawing";
  const std::string right = plotvane::platform::sha256_hex(old_bytes);
  std::string upper = right;
  // toupper is defined for values of an unsigned char, hence the inner cast.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Hash {
    std::string label;
    std::optional<std::string> value;
  };
  const std::vector<Hash> hashes = {
      {"none", std::nullopt}, {"right", right}, {"upper", upper}, {"empty", ""}};
  // Counts through the 2 x 4 x 2 = 16 combinations, so each has its own target, d0 to d15, and
  // finds no content or lock from an earlier one.
  int n = 0;
  for (bool exists : {false, true}) {
    for (const auto& hash : hashes) {
      for (bool overwrite : {true, false}) {
        fs::path target = data / ("d" + std::to_string(n++) + ".jex");
        if (exists) write(target, old_bytes);
        std::string answer = to_json(
            save_native_drawing(target.string(), bytes("new drawing"), hash.value, overwrite));
        std::string_view expected = kOk;
        // For an absent file neither the hash nor the overwrite flag matters. For an existing one
        // the flag decides only when no hash is given.
        if (exists && !hash.value && !overwrite) expected = kExists;
        // A given hash outweighs the flag: the right one allows the save even with "keep", and a
        // wrong one refuses it even with "overwrite". The comparison is exact, so the right hash
        // in capitals also counts as a change.
        if (exists && hash.value && *hash.value != right) expected = kChanged;
        SCOPED_TRACE(std::string(exists ? "exists" : "absent") + " hash " + hash.label +
                     (overwrite ? " overwrite" : " keep"));
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(read(target), expected == kOk ? "new drawing" : old_bytes);
        // The lock file is there after refused saves too, so it says nothing about whether a save
        // succeeded.
        EXPECT_TRUE(fs::exists(target.string() + ".plotvane-lock"));
      }
    }
  }
}

TEST_F(Fixture, AnEmptyPayloadIsRefusedBeforeAnythingIsCreated) {
  fs::path target = data / "a.jex";
  EXPECT_EQ(to_json(save_native_drawing(target.string(), {}, std::nullopt, true)),
            R"({"success":false,"error":"Cannot save an empty drawing payload"})");
  // The empty list includes the lock file: the refusal comes before the lock is taken.
  EXPECT_EQ(names_in(data), std::vector<std::string>{});
}

TEST_F(Fixture, SavesRefuseAMissingNameAMissingFolderAndANulByte) {
  // A path that ends in ".." names no file. This is answered before the missing folder is noticed,
  // or the text would be the one for ENOENT as in the next case.
  EXPECT_EQ(to_json(save_native_drawing((data / "missing" / "..").string(), bytes("x"),
                                        std::nullopt, true)),
            R"({"success":false,"error":"Missing drawing filename"})");
  EXPECT_EQ(to_json(save_native_drawing((data / "no" / "a.jex").string(), bytes("x"), std::nullopt,
                                        true)),
            R"({"success":false,"error":")" + platform::os_error_text(ENOENT) + "\"}");
  EXPECT_EQ(to_json(save_native_drawing("file://" + (data / "a%00.jex").string(), bytes("x"),
                                        std::nullopt, true)),
            R"({"success":false,"error":"path contains a NUL byte"})");
  EXPECT_EQ(names_in(data), std::vector<std::string>{});
}

// The save's failures are values with their kind, the system's number and the path; the
// answer's text is only their encoding.
TEST_F(Fixture, SaveFailuresCarryTheirKindTheSystemsNumberAndThePath) {
  struct Case {
    fs::path target;
    std::optional<std::string> hash;
    DesktopError::Kind kind;
    int os_code;
  };
  write(data / "old.jex", "old");
  // The first case fails in the system and carries its number. The other two are decisions of the
  // save itself, one for an existing file without a hash and one for a hash that does not match,
  // and these carry the number 0.
  const std::vector<Case> cases = {
      {data / "no" / "a.jex", std::nullopt, DesktopError::Kind::io, ENOENT},
      {data / "old.jex", std::nullopt, DesktopError::Kind::failed, 0},
      {data / "old.jex", "feed", DesktopError::Kind::failed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto saved = save_native_drawing(c.target.string(), bytes("x"), c.hash, false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().error.kind(), c.kind);
    EXPECT_EQ(saved.error().error.os_code(), c.os_code);
    EXPECT_EQ(saved.error().path, c.target);
    // The message is placed between the quotes without escaping, which works because these
    // messages contain no quote or backslash.
    EXPECT_EQ(to_json(saved),
              R"({"success":false,"error":")" + saved.error().error.message() + "\"}");
  }
  // The same arguments succeed for a new name, so the refusal of old.jex above came from the file
  // being there.
  EXPECT_TRUE(save_native_drawing((data / "new.jex").string(), bytes("x"), std::nullopt, false));
}

TEST_F(Fixture, AnUpperCaseJexIsReplacedThroughALowerCaseTemporaryNameAndNothingStays) {
  fs::path target = data / "a.JEX";
  write(target, "old");
  ::chmod(target.c_str(), 0640);
  EXPECT_EQ(to_json(save_native_drawing(target.string(), bytes("new"), std::nullopt, true)), kOk);
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"a.JEX", "a.JEX.plotvane-lock"}));
  struct stat st {};
  // A file renamed over the target brings its own mode with it, so 0640 remains only if the save
  // carries it over from the old file. The mask 07777 drops the bits for the file type.
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its mode";
  EXPECT_EQ(::stat((target.string() + ".plotvane-lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0) << "nothing is written to the lock file";
}

TEST_F(Fixture, OtherExtensionsAlsoGoThroughATemporaryFileAndTakeTheLock) {
  fs::path target = data / "a.json";
  EXPECT_EQ(to_json(save_native_drawing(target.string(), bytes("{}"), std::nullopt, false)), kOk);
  // The temporary file itself cannot be seen here; the list shows that none stays and that the
  // lock is taken for a name that is not a drawing's.
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"a.json", "a.json.plotvane-lock"}));
}

TEST_F(Fixture, AFailedRenameKeepsTheOldBytesAndRemovesTheTemporaryFile) {
  // A folder in place of the target makes the rename fail after the bytes were written.
  fs::path target = data / "a.jex";
  fs::create_directories(target / "inside");
  // Called directly, this function takes no lock, so the folder afterwards must hold the target's
  // name alone.
  auto done = write_file_atomically(target, bytes("new"));
  ASSERT_FALSE(done);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"a.jex"});
  // A read-only folder: the temporary file cannot even be created.
  if (::geteuid() != 0) {
    // Root may write whatever the permission bits say, so this part makes sense only for another
    // user.
    fs::path locked = data / "locked";
    fs::create_directories(locked);
    write(locked / "b.jex", "old");
    // Read and search permission still let the old file be opened and compared, while no new entry
    // can be created.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(write_file_atomically(locked / "b.jex", bytes("new")));
    EXPECT_EQ(read(locked / "b.jex"), "old");
    // Write permission comes back before the end, since the entries of a read-only folder could
    // not be deleted during cleanup.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"b.jex"});
  }
}

// A body that arrives in reads of `step` bytes and, with `fail_after`, breaks off there.
class ArrivingBody final : public shell::BodyStream {
 public:
  ArrivingBody(std::string bytes, size_t step, std::optional<size_t> fail_after = std::nullopt)
      : bytes_(std::move(bytes)), step_(step), fail_after_(fail_after) {}
  uint64_t size() const override { return bytes_.size(); }
  std::expected<size_t, int> read(std::span<uint8_t> into) override {
    // The break is checked when a read begins, and a read that begins before it still delivers its
    // bytes. Without fail_after the body runs to its end.
    if (fail_after_ && at_ >= *fail_after_) return std::unexpected(ECONNRESET);
    // The smallest of the buffer, the step and the rest. Once all is delivered the rest is 0, so
    // further reads return 0 bytes.
    const size_t n = std::min({into.size(), step_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }
  // Open to the tests, so that they can see how much of the body was taken.
  size_t at_ = 0;

 private:
  std::string bytes_;
  size_t step_;
  std::optional<size_t> fail_after_;
};

TEST_F(Fixture, ABodyStillArrivingIsWrittenWholeOrNotAtAll) {
  std::string content(3u << 20, '\0');
  // The values shift by one with each block of 4096 bytes: byte 0 is 0, byte 1 is 7 and byte 4096
  // is 1. Neighbouring blocks therefore differ, and swapping them would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  fs::path target = data / "a.jex";
  write(target, "old");
  ::chmod(target.c_str(), 0640);

  // Reads that give less than asked are taken as they come; the mode of the old file stays.
  ArrivingBody whole(content, 300000);
  EXPECT_EQ(to_json(save_native_drawing_at(target, WriteSource{{}, &whole}, std::nullopt, true)),
            kOk);
  EXPECT_EQ(read(target), content);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A body that breaks off: the system's text, the old bytes, no temporary file.
  write(target, "old");
  // Of 3 MiB the body gives 2 MiB in steps of at most 1 MiB and then reports ECONNRESET, so the
  // failure comes after part of the content was already delivered.
  ArrivingBody cut(content, 1u << 20, 2u << 20);
  const std::string answer =
      to_json(save_native_drawing_at(target, WriteSource{{}, &cut}, std::nullopt, true));
  // The raw string needs the delimiter x because the text itself contains a closing bracket
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(answer, R"x({"success":false,"error":"Connection reset by peer (os error 104)"})x");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names_in(data), (std::vector<std::string>{"a.jex", "a.jex.plotvane-lock"}));

  // A refused save reads nothing of the body (the channel reads past it).
  ArrivingBody refused(content, 1u << 20);
  EXPECT_EQ(
      to_json(save_native_drawing_at(target, WriteSource{{}, &refused}, std::nullopt, false)),
      R"({"success":false,"error":"The drawing already exists. Reopen it or choose Save As."})");
  // The refusal depends only on the existing file and the flag, so it is given before a first read
  // of the body.
  EXPECT_EQ(refused.at_, 0u);
}

// Whether /proc/locks shows a caller blocked on a flock of `file`.
bool flock_waiter_on(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  // The colon and the blank around the number keep inode 12 from matching 112 or 123.
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // In /proc/locks the arrow marks a waiting request. The holder's own line has none, so a lock
    // that is merely held does not count.
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(Fixture, ASecondSaveWaitsForTheLockAndChecksTheHashAgainAfterwards) {
  fs::path target = data / "a.jex";
  write(target, "v1");
  const std::string hash_v1 = plotvane::platform::sha256_hex("v1");
  auto lock_file = platform::drawing_lock_path(target);
  ASSERT_TRUE(lock_file);
  // The other writer holds the lock until told to write and let go.
  int ready[2];
  // The pipe ready tells the parent that the child has tried for the lock; the pipe go tells the
  // child to write and leave.
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The fork comes before the release thread starts, so the child is copied from a process without
  // that thread.
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = platform::acquire_drawing_lock(target);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(go[0], &c, 1);
    // Written while the lock is still held. _exit runs no destructors; the lock goes when the
    // process ends, and the exit code says whether it had been obtained.
    write(target, "v2 by the other writer");
    ::_exit(lock ? 0 : 1);
  }
  char c = 0;
  // Blocks until the child has its lock, so the save below cannot get there first.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Told only once the save below is seen waiting for the lock.
  std::atomic<bool> released{false};
  std::thread release([&] {
    EXPECT_TRUE(testing::wait_until([&] { return flock_waiter_on(*lock_file); }));
    released = true;
    (void)!::write(go[1], &c, 1);
  });
  // hash_v1 matches the disk when this call begins and no longer matches once the lock is free. A
  // save that compared only before waiting would overwrite v2.
  EXPECT_EQ(to_json(save_native_drawing(target.string(), bytes("mine"), hash_v1, false)), kChanged);
  // True only if the waiter was released before the save returned, so the save did not go past the
  // lock.
  EXPECT_TRUE(released);
  release.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(target), "v2 by the other writer");
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace plotvane::app
