// The local drawing store: forms of drawings, failures of opening, the expanded copy's
// lifetime, write-back and its failure paths, and the drawing lock between processes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "local/drawing_store.h"
#include "local/local_queries.h"
#include "local_fixtures.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/testing/faults.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// The fixture gives each drawing its own id, so the id read back tells which database a store
// really opened. A failed query records a failure and yields "", which then also misses the
// caller's expected marker.
std::string marker_of(LocalDrawingStore& store) {
  auto summary = read_local_drawing_summary(store);
  EXPECT_TRUE(summary.has_value()) << (summary ? "" : summary.error().display());
  return summary ? summary->id : "";
}

// While it lives, the calling thread checks file permissions as their owner would: root
// loses the override of read and write bits (only this thread: capabilities are per
// thread), so a read-only folder refuses it as it refuses any user.
class WithoutPermissionOverride {
 public:
  // Leaves everything as it is when the effective user is not root or the capabilities can't be
  // read. active_ then stays false, and the destructor has nothing to restore.
  WithoutPermissionOverride() {
    if (::geteuid() != 0 || !get(saved_)) return;
    auto dropped = saved_;
    // Only the effective set is changed. The permitted set keeps the capability, and that is what
    // lets the destructor raise it again from saved_.
    dropped[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    active_ = set(dropped);
  }
  ~WithoutPermissionOverride() {
    if (active_) set(saved_);
  }
  // A copy would restore the capabilities a second time, at the end of its own life, so the guard
  // is tied to one scope.
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  using Sets = std::array<__user_cap_data_struct, 2>;
  // Version 3 of the capability interface fills two 32-bit structures, so the array must have two
  // elements. Pid 0 in the header means the calling thread.
  static bool get(Sets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, sets.data()) == 0;
  }
  // This too acts on the calling thread alone, so the guard must be destroyed on the thread that
  // created it.
  static bool set(Sets& sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, sets.data()) == 0;
  }
  Sets saved_{};
  bool active_ = false;
};

// Gives each test a fresh folder with two plain drawings that differ in their ids, 'first' and
// 'second'. Compressed, truncated or joined forms are made from their bytes inside the tests,
// which look for expanded copies under dir_ / "tmp".
class LocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder();
    plain_ = make_drawing(dir_ / "plain.jex",
                          "INSERT INTO jex_document VALUES('first','4.0.2','plotvane','d',NULL);");
    other_ = make_drawing(dir_ / "other.jex",
                          "INSERT INTO jex_document VALUES('second','4.0.2','plotvane','d',NULL);");
  }
  fs::path dir_, plain_, other_;
};

// The names all end in .jex, so the form has to be recognised from the content. A plain database
// is used where it lies, and gzip goes through a copy.
TEST_F(LocalStoreTest, OpensEachFormInPlaceOrThroughAnExpandedCopy) {
  std::string odd_16th = read_bytes(plain_);
  // Index 15 is the last byte of SQLite's 16-byte header string. SQLite itself compares all 16, so
  // further down this file is only opened and its marker is not read.
  odd_16th[15] = 'x';  // only the first 15 bytes decide
  struct Row {
    std::string name;
    std::string bytes;
    bool in_place;
  } rows[] = {
      {"plain.jex", read_bytes(plain_), true},
      {"gzip.jex", gzip_bytes(read_bytes(plain_)), false},
      {"two-members.jex", gzip_bytes(read_bytes(plain_)) + gzip_bytes(read_bytes(other_)), false},
  };
  for (const auto& row : rows) {
    const fs::path path = dir_ / ("case-" + row.name);
    write_bytes(path, row.bytes);
    auto store = open_local_drawing(path.string());
    ASSERT_TRUE(store.has_value()) << row.name << ": " << store.error().display();
    EXPECT_EQ(store->in_place(), row.in_place) << row.name;
    EXPECT_EQ(store->expanded_copy().has_value(), !row.in_place) << row.name;
    // In two-members.jex the second gzip member holds the drawing marked 'second', so reading
    // 'first' shows that expansion ends with the first member.
    EXPECT_EQ(marker_of(*store), "first") << row.name;
    EXPECT_EQ(store->path(), path.string());
  }
  write_bytes(dir_ / "odd.jex", odd_16th);
  auto odd = open_local_drawing((dir_ / "odd.jex").string());
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->in_place());
}

TEST_F(LocalStoreTest, RefusesFilesThatAreNoDrawingWithClearTexts) {
  const std::string garbage_gz = (dir_ / "garbage.jex").string();
  write_bytes(garbage_gz, gzip_bytes(std::string(4096, 'g')));
  const std::string short_file = (dir_ / "short.jex").string();
  // Two bytes short of the 15 that mark a plain database, so the file is taken for gzip and fails
  // on the gzip header.
  write_bytes(short_file, "SQLite format");  // 13 bytes
  const std::string empty = (dir_ / "empty.jex").string();
  write_bytes(empty, "");
  const std::string truncated = (dir_ / "truncated.jex").string();
  std::string gz = gzip_bytes(read_bytes(plain_));
  // Half of the stream still has its gzip header intact, so the refusal comes from the deflate
  // data, unlike the short and empty files.
  write_bytes(truncated, gz.substr(0, gz.size() / 2));
  const std::string folder = (dir_ / "folder.jex").string();
  fs::create_directory(folder);
  const std::string missing = (dir_ / "missing.jex").string();

  struct Row {
    std::string path;
    CliError::Kind kind;
    std::string display;
  } rows[] = {
      {short_file, CliError::Kind::LocalFile,
       "Local .jex file error: Failed to decompress .jex file " + short_file +
           ": invalid gzip header. Is it a valid .jex file?"},
      {empty, CliError::Kind::LocalFile,
       "Local .jex file error: Failed to decompress .jex file " + empty +
           ": invalid gzip header. Is it a valid .jex file?"},
      {truncated, CliError::Kind::LocalFile,
       "Local .jex file error: Failed to decompress .jex file " + truncated +
           ": corrupt deflate stream. Is it a valid .jex file?"},
      {folder, CliError::Kind::LocalFile,
       "Local .jex file error: Failed to decompress .jex file " + folder +
           ": Is a directory (os error 21). Is it a valid .jex file?"},
      {missing, CliError::Kind::NotFound, "Not found: Local file not found: " + missing},
  };
  // Opening to read words every refusal the same way.
  for (auto opener : {open_local_drawing, open_local_drawing_to_read}) {
    for (const auto& row : rows) {
      auto store = opener(row.path);
      ASSERT_FALSE(store.has_value()) << row.path;
      EXPECT_EQ(store.error().kind(), row.kind) << row.path;
      EXPECT_EQ(store.error().display(), row.display);
    }
    // Checked after all refusals, the truncated stream included, so a copy that was begun and then
    // given up would show here.
    EXPECT_TRUE(leftovers(dir_ / "tmp", "plotvane_local_").empty());

    // Gzip of something else opens; its first statement fails, the summary included.
    auto store = opener(garbage_gz);
    ASSERT_TRUE(store.has_value());
    auto summary = read_local_drawing_summary(*store);
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(summary.error().display(), "SQLite error: file is not a database");
    EXPECT_EQ(summary.error().exit_code(), 1);
  }
}

TEST_F(LocalStoreTest, OpeningToReadExpandsASmallGzipDrawingInMemory) {
  // A drawing in WAL mode too: its copy in memory has no "-wal" beside it.
  const fs::path wal = dir_ / "wal.jex";
  fs::copy_file(plain_, wal);
  // The update writes the id it already has. It is there to send a change through WAL mode, which
  // is recorded in the file and outlives the connection.
  exec_sql(wal, "PRAGMA journal_mode = WAL; UPDATE jex_document SET id = 'first';");
  // SQLite removes the "-wal" file when the last connection closes cleanly, after moving its
  // content into the database. Without this check the bytes compressed below might lack the
  // change.
  ASSERT_FALSE(fs::exists(dir_ / "wal.jex-wal"));
  // Byte 18 of the SQLite header is the write version, and 2 stands for WAL. This proves that the
  // row below really tests a WAL drawing.
  ASSERT_EQ(read_bytes(wal)[18], 2);
  struct Row {
    std::string name;
    std::string bytes;
    bool in_memory;  // else an expanded copy, as open_local_drawing makes
  } rows[] = {
      {"gzip.jex", gzip_bytes(read_bytes(plain_)), true},
      {"wal-gzip.jex", gzip_bytes(read_bytes(wal)), true},
      // Only the first member is read; the copy in memory takes one member alone.
      {"two-members.jex", gzip_bytes(read_bytes(plain_)) + gzip_bytes(read_bytes(other_)), false},
  };
  for (const auto& row : rows) {
    const fs::path path = dir_ / ("read-" + row.name);
    write_bytes(path, row.bytes);
    auto store = open_local_drawing_to_read(path.string());
    ASSERT_TRUE(store.has_value()) << row.name << ": " << store.error().display();
    EXPECT_FALSE(store->in_place()) << row.name;
    EXPECT_EQ(store->in_memory(), row.in_memory) << row.name;
    EXPECT_EQ(store->expanded_copy().has_value(), !row.in_memory) << row.name;
    // Has to be checked while the store is alive, since an expanded copy is removed along with its
    // store. No file in the temporary folder means that the drawing was expanded in memory.
    EXPECT_EQ(leftovers(dir_ / "tmp", "plotvane_local_").empty(), row.in_memory) << row.name;
    EXPECT_EQ(marker_of(*store), "first") << row.name;
  }
  // Each store of the loop has gone by now, so the copy made for two-members.jex must have gone
  // too.
  EXPECT_TRUE(leftovers(dir_ / "tmp", "plotvane_local_").empty());

  // A plain drawing needs neither kind of copy, so opening to read uses it in place as well.
  auto plain = open_local_drawing_to_read(plain_.string());
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->in_place());
  EXPECT_FALSE(plain->in_memory());

  // A change made in memory has nowhere to go: write-back refuses, the drawing stays.
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  const std::string original = read_bytes(gz);
  auto store = open_local_drawing_to_read(gz.string());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(store->in_memory());
  sqlite3_exec(store->db(), "UPDATE jex_document SET id = 'lost'", nullptr, nullptr, nullptr);
  auto written = write_back_local_drawing(*store);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(),
            "Failed to read modified SQLite database: an in-memory working copy is not written "
            "back");
  EXPECT_EQ(read_bytes(gz), original);
}

TEST_F(LocalStoreTest, RefusesAPathThatIsNoRegularFileAtOnce) {
  const fs::path fifo = dir_ / "pipe.jex";
  // Opening a FIFO for reading normally blocks until a writer comes, and none comes here. The file
  // type must therefore be found out without a blocking open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  // The first pass opens without the lock and the second with it, as both ways must refuse before
  // they wait on the FIFO.
  for (int locked = 0; locked < 2; ++locked) {
    auto store =
        locked ? open_local_drawing_locked(fifo.string()) : open_local_drawing(fifo.string());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), CliError::Kind::LocalFile);
    // The locked open names the canonical path in its message, the unlocked one the path as it was
    // given.
    EXPECT_EQ(store.error().display(),
              "Local .jex file error: Failed to open " +
                  (locked ? fs::canonical(fifo).string() : fifo.string()) +
                  ": not a regular file (a FIFO, device or socket is no drawing)");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LocalStoreTest, APlainDrawingPathTooLongForSqliteIsNamedAsSuch) {
  // Folders of 200 bytes each until the path is well past SQLite's 512.
  fs::path deep = dir_;
  while (deep.native().size() < 700) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  const fs::path plain = deep / "long.jex";
  fs::copy_file(plain_, plain);
  auto store = open_local_drawing(plain.string());
  ASSERT_FALSE(store.has_value());
  // The length in the message counts the bytes of the whole path, file name included.
  EXPECT_EQ(store.error().display(),
            "Local .jex file error: Failed to open SQLite database: the drawing's path is " +
                std::to_string(plain.native().size()) +
                " bytes long; a plain drawing's path may have at most 510 bytes");
  // The compressed form goes through a copy in the temporary folder and opens.
  const fs::path gz = gzip_drawing(plain_, deep / "long-gz.jex");
  auto compressed = open_local_drawing(gz.string());
  ASSERT_TRUE(compressed.has_value()) << compressed.error().display();
  EXPECT_EQ(marker_of(*compressed), "first");
}

TEST_F(LocalStoreTest, LockedOpenOfAMissingDrawingIsNotFoundAndMakesNoLockFile) {
  // The second path lacks its parent folder as well, so neither the lock file nor a folder to hold
  // it may be created on the way to the refusal.
  for (const fs::path& missing : {dir_ / "missing.jex", dir_ / "gone" / "missing.jex"}) {
    auto store = open_local_drawing_locked(missing.string());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind(), CliError::Kind::NotFound);
    EXPECT_EQ(store.error().display(), "Not found: Local file not found: " + missing.string());
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing.jex.plotvane-lock"));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

TEST_F(LocalStoreTest, LockedOpenUsesTheAbsolutePathAndLeavesTheLockFileOfTheCanonicalOne) {
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  fs::create_directory(dir_ / "sub");
  // The folder "sub" has to exist for this spelling to resolve. It names the same file as gz by
  // another route.
  const fs::path relative_ish = dir_ / "sub" / ".." / "g.jex";
  {
    auto store = open_local_drawing_locked(relative_ish.string());
    ASSERT_TRUE(store.has_value()) << store.error().display();
    // path() keeps the caller's spelling, while the lock goes by the canonical path. Different
    // spellings of one drawing thus meet at the same lock file.
    EXPECT_EQ(store->path(), relative_ish.string());
    EXPECT_TRUE(store->locked());
  }
  // Checked after the store has gone: the lock file stays behind, beside the drawing itself and
  // not in the folder the given path went through.
  EXPECT_TRUE(fs::exists(dir_ / "g.jex.plotvane-lock"));
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "g.jex.plotvane-lock"));
}

TEST_F(LocalStoreTest, TheExpandedCopyStopsAtTheDatabaseSizeItsHeaderDeclares) {
  // A small file whose expansion goes on far past the database it holds.
  const std::string plain = read_bytes(plain_);
  const fs::path bomb = dir_ / "bomb.jex";
  // 64 << 20 is 67,108,864 zero bytes after the database. They compress so well that the file
  // stays below 1 MiB, which the next line makes sure of.
  write_bytes(bomb, gzip_bytes(plain + std::string(64 << 20, '\0')));
  ASSERT_LT(fs::file_size(bomb), 1u << 20);
  auto store = open_local_drawing(bomb.string());
  ASSERT_TRUE(store.has_value()) << store.error().display();
  // The database's own size is the expected one, so the copy holds none of the zeros that follow
  // it in the stream.
  EXPECT_EQ(fs::file_size(*store->expanded_copy()), plain.size());
  EXPECT_EQ(marker_of(*store), "first");
}

TEST_F(LocalStoreTest, DroppingTheStoreRemovesTheExpandedCopy) {
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  fs::path copy;
  {
    auto store = open_local_drawing(gz.string());
    ASSERT_TRUE(store.has_value());
    // The path is copied out because it is needed after the store, and the value inside it, have
    // been destroyed.
    copy = *store->expanded_copy();
    EXPECT_EQ(copy.parent_path(), fs::path(dir_ / "tmp"));
    EXPECT_TRUE(copy.filename().string().starts_with("plotvane_local_"));
    EXPECT_TRUE(copy.filename().string().ends_with(".sqlite"));
    EXPECT_TRUE(fs::exists(copy));
  }
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(leftovers(dir_ / "tmp", "plotvane_local_").empty());
}

TEST_F(LocalStoreTest, WriteBackReplacesACompressedDrawingKeepingItsMode) {
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  ::chmod(gz.c_str(), 0640);
  {
    auto store = open_local_drawing_locked(gz.string());
    ASSERT_TRUE(store.has_value());
    ASSERT_EQ(sqlite3_exec(store->db(), "UPDATE jex_document SET id = 'changed'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    auto written = write_back_local_drawing(*store);
    ASSERT_TRUE(written.has_value()) << written.error().display();
    EXPECT_EQ(marker_of(*store), "changed");  // still open and usable
  }
  const std::string bytes = read_bytes(gz);
  // The length is given because the literal contains zero bytes, and a string built from the
  // pointer alone would end at the first of them.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
  struct stat st {};
  ASSERT_EQ(::stat(gz.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. The 0640 set above has to survive although the
  // drawing's content was replaced.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(leftovers(dir_, ".tmp").empty());
  // Opens the drawing anew from disk, so the marker comes from the written file and not from the
  // working copy that was changed.
  auto reopened = open_local_drawing(gz.string());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(marker_of(*reopened), "changed");
}

TEST_F(LocalStoreTest, WriteBackInPlaceNeverRewritesTheFile) {
  struct stat before {};
  ASSERT_EQ(::stat(plain_.c_str(), &before), 0);
  auto store = open_local_drawing(plain_.string());
  ASSERT_TRUE(store.has_value());
  ASSERT_TRUE(write_back_local_drawing(*store).has_value());
  struct stat after {};
  ASSERT_EQ(::stat(plain_.c_str(), &after), 0);
  // Replacing the file by renaming another over it would give the path a new inode number. For a
  // plain drawing the write-back succeeds and leaves the same file in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(leftovers(dir_, ".tmp").empty());
}

TEST_F(LocalStoreTest, AFailingWriteBackStepLeavesTheDrawingUnchanged) {
  namespace faults = plotvane::platform::testing;
  using faults::Call;
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  const std::string original = read_bytes(gz);
  // Each step of the write-back in order, failed at its system call.
  struct Row {
    const char* step;
    Call kind;
    long nth;  // counted from the write-back's start
    int error;
    CliError::Kind kind_out;
    std::string prefix;
    bool names_path;  // creating and writing the write-back file name it
  } rows[] = {
      {"read working", Call::open, 1, EIO, CliError::Kind::LocalFile,
       "Failed to read modified SQLite database: ", false},
      {"create output", Call::open, 2, EACCES, CliError::Kind::Io, "", true},
      // The temporary file takes the drawing's mode as it is made, then again from the file.
      {"set mode", Call::chmod, 2, EPERM, CliError::Kind::Io, "", false},
      {"compress", Call::write, 1, ENOSPC, CliError::Kind::Io, "", true},
      {"flush", Call::fsync, 1, EIO, CliError::Kind::Io, "", false},
      {"replace", Call::rename, 1, EXDEV, CliError::Kind::LocalFile,
       "Failed to overwrite original .jex file: failed to persist temporary file: ", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.step);
    {
      // Each row opens the drawing afresh, because the one before changed its working copy. The
      // drawing itself must still hold its original bytes, which the end of each round checks.
      auto store = open_local_drawing_locked(gz.string());
      ASSERT_TRUE(store.has_value());
      sqlite3_exec(store->db(), "UPDATE jex_document SET id = 'lost'", nullptr, nullptr, nullptr);
      // Declared after the open and the update, so that the calls those make don't count towards
      // nth.
      faults::Faults injected;
      injected.fail(row.kind, row.nth, row.error);
      auto written = write_back_local_drawing(*store);
      // Exactly one failure shows that the call meant by the row was reached, and that the
      // write-back did not try it again.
      EXPECT_EQ(injected.failures(row.kind), 1);
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error().kind(), row.kind_out);
      // An empty prefix matches every message, so for the Io rows the error text and the path
      // check below do the work.
      EXPECT_TRUE(written.error().message().starts_with(row.prefix)) << written.error().message();
      EXPECT_NE(written.error().message().find(std::strerror(row.error)), std::string::npos)
          << written.error().message();
      const bool names_path = written.error().message().find(" at path \"" + dir_.string() +
                                                             "/.tmp") != std::string::npos;
      EXPECT_EQ(names_path, row.names_path) << written.error().message();
    }
    // The store has been closed by now, so this covers its cleanup too: the drawing is unchanged,
    // and neither a write-back file nor an expanded copy remains.
    EXPECT_EQ(read_bytes(gz), original);
    EXPECT_TRUE(leftovers(dir_, ".tmp").empty());
    EXPECT_TRUE(leftovers(dir_ / "tmp", "plotvane_local_").empty());
  }
}

TEST_F(LocalStoreTest, ErrorsOfTheWriteBackFileNameItsPath) {
  const fs::path sub = dir_ / "ro";
  fs::create_directory(sub);
  // The drawing gets a folder of its own so that taking away write permission there leaves dir_
  // and its temporary folder usable.
  const fs::path gz = gzip_drawing(plain_, sub / "g.jex");
  auto store = open_local_drawing(gz.string());
  ASSERT_TRUE(store.has_value());
  ::chmod(sub.c_str(), 0555);
  // The lambda limits the guard to the write-back. Full capabilities are back before the folder's
  // mode is restored and the results are checked.
  auto written = [&] {
    WithoutPermissionOverride as_a_user;
    return write_back_local_drawing(*store);
  }();
  ::chmod(sub.c_str(), 0755);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), CliError::Kind::Io);
  EXPECT_NE(written.error().message().find(" at path \"" + sub.string() + "/"), std::string::npos)
      << written.error().message();
}

// Whether some process waits in flock for the file with inode `inode` (a "->" line of
// /proc/locks names a blocked waiter).
bool someone_waits_for_lock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // The colon and the space enclose the whole inode field. For inode 123 the text ":123 " matches
  // neither ":1234 " nor ":5123 ".
  const std::string suffix = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find(" -> FLOCK") != std::string::npos && line.find(suffix) != std::string::npos)
      return true;
  }
  return false;
}

TEST_F(LocalStoreTest, ADrawingRemovedWhileItsLockIsAwaitedIsNotFound) {
  auto lock = platform::acquire_drawing_lock(plain_);
  ASSERT_TRUE(lock.has_value());
  // Held in an optional so that reset() can release the lock at a chosen point, before the end of
  // the test.
  std::optional<platform::DrawingLock> held(std::move(*lock));
  struct stat lock_stat {};
  ASSERT_EQ(::stat(held->path().c_str(), &lock_stat), 0);
  // Filled by the opener thread and read only after join(), so it needs no lock of its own.
  std::optional<CliResult<LocalDrawingStore>> opened;
  std::thread opener([&] { opened.emplace(open_local_drawing_locked(plain_.string())); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waited = false;
  // Polls every 5 ms until the kernel lists a waiter, for at most 20 seconds. Sleeping for a fixed
  // time instead would not prove that the open had reached the lock.
  while (!(waited = someone_waits_for_lock(lock_stat.st_ino)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A fatal assertion would return here with the thread still joinable, and destroying such a
  // thread ends the whole program.
  EXPECT_TRUE(waited) << "the open never waited for the lock";
  // The removal must come before the release. In the other order the opener could get the lock and
  // find the drawing still there.
  fs::remove(plain_);
  held.reset();
  opener.join();
  ASSERT_TRUE(opened && !opened->has_value());
  EXPECT_EQ(opened->error().display(), "Not found: Local file not found: " + plain_.string());
}

TEST_F(LocalStoreTest, ASecondLockedOpenWaitsForTheFirstStore) {
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  // Through "ready" the child reports that it holds the lock, and through "go" the parent lets it
  // write back and finish.
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The fork comes before this test starts its thread, as a child process inherits only the thread
  // that called fork.
  const pid_t child = ::fork();
  if (child == 0) {
    auto store = open_local_drawing_locked(gz.string());
    // Each failure has its own exit code. _exit skips the exit handlers and buffers inherited from
    // the test program, and the kernel drops the child's lock when the process ends.
    if (!store) ::_exit(2);
    sqlite3_exec(store->db(), "UPDATE jex_document SET id = 'by-child'", nullptr, nullptr, nullptr);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1) ::_exit(3);
    if (::read(go[0], &c, 1) != 1) ::_exit(5);  // hold the lock until the parent waits for it
    ::_exit(write_back_local_drawing(*store) ? 0 : 4);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char c;
  // The parent has closed its own write end, so a child that dies early makes this read return 0
  // and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto lock_path = platform::drawing_lock_path(fs::canonical(gz));
  ASSERT_TRUE(lock_path.has_value());
  struct stat lock_stat {};
  ASSERT_EQ(::stat(lock_path->c_str(), &lock_stat), 0);

  std::optional<CliResult<LocalDrawingStore>> second;
  std::thread opener([&] { second.emplace(open_local_drawing_locked(gz.string())); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool waited = false;
  while (!(waited = someone_waits_for_lock(lock_stat.st_ino)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(waited) << "the second open never waited for the lock";
  // Sent once the second open has been seen waiting, or the deadline has passed. Only then does
  // the child write back and let go of the lock.
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  opener.join();
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(marker_of(**second), "by-child");  // read only after the first one wrote back
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 0 means that the child's write-back succeeded. Any other code names the step that
  // failed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
  ::close(go[1]);
}

}  // namespace
}  // namespace plotvane::cli
