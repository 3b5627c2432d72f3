/*
 * Tests atomic file writing against real files: the target must hold either its old or its new
 * bytes, and a finished or abandoned write must leave no temporary file. Each test works in its
 * own scratch folder and mostly proves the absence of litter by comparing the folder's full list
 * of names. The last test runs the writer in a child process and kills it at random moments.
 */
#include "plotvane/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>

#include "plotvane/platform/random.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Directory order is unspecified, so the names are sorted to make them comparable with a fixed
// list.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type and keeps the permission bits along with setuid, setgid and sticky. As st
  // starts zeroed, a failed stat shows up as mode 0.
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplaceWritesTheBytesKeepsTheOldModeAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const auto target = dir / "plan.jex";
  write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  ASSERT_TRUE(replace_file_atomically(target, std::string_view("new bytes")));
  EXPECT_EQ(read_file(target), "new bytes");
  // 0640 differs from the 0644 that a new file gets below, so this passes only if the old file's
  // mode is carried over.
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plan.jex"});

  // A new file gets the usual mode of a created file.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(replace_file_atomically(dir / "fresh", std::string_view("x")));
  ::umask(mask);
  // 0666 without the bits of the mask 022 is 0644, whatever umask the test run started with.
  EXPECT_EQ(mode_of(dir / "fresh"), 0644u);
}

TEST(AtomicFile, PublishNewLeavesAnExistingTargetUntouched) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  ASSERT_TRUE(publish_new_file_atomically(target, std::string_view("first")));
  auto second = publish_new_file_atomically(target, std::string_view("second"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_already_exists());
  EXPECT_EQ(second.error().message(), "File exists (os error 17)");
  EXPECT_EQ(read_file(target), "first");
  // The refused second write must have removed its own temporary file as well.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, AFailedStepRemovesTheTemporaryFileAndKeepsTheTarget) {
  ScratchDir dir;
  const auto target = dir / "a.jex";
  write_file(target, "old");
  {
    // The writer lives in an inner scope so that its destructor, run without a commit, does the
    // cleaning up that is checked afterwards.
    auto writer = AtomicFileWriter::create(target);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(std::string_view("half")));
    // The temporary file has to be in the target's own folder, because a rename cannot cross file
    // systems.
    EXPECT_EQ(writer->temp_path().parent_path(), dir.path());
    EXPECT_TRUE(writer->temp_path().filename().string().starts_with(".tmp"));
    // Abandoned before the rename.
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jex"});

  // The rename fails when the target is a non-empty folder.
  std::filesystem::create_directories(dir / "busy" / "inside");
  auto failed = replace_file_atomically(dir / "busy", std::string_view("x"));
  ASSERT_FALSE(failed);
  // Here the bytes were written and only the last step failed, so the temporary file existed and
  // had to be removed.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.jex", "busy"}));
}

TEST(AtomicFile, ReportsAMissingFolderAndAnExactTemporaryName) {
  ScratchDir dir;
  auto missing = replace_file_atomically(dir / "no" / "a.jex", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  const auto target = dir / "a.jex";
  const auto temp = dir / ("a.jex." + std::to_string(random_u64()) + ".tmp");
  auto writer = AtomicFileWriter::create_at(target, temp);
  ASSERT_TRUE(writer);
  // The first writer still owns the temporary file at this point. Its successful commit below also
  // shows that the refused second one did not delete it.
  EXPECT_FALSE(AtomicFileWriter::create_at(target, temp))
      << "an existing temporary file must not be reused";
  ASSERT_TRUE(writer->write(std::string_view("v")));
  ASSERT_TRUE(writer->sync());
  ASSERT_TRUE(writer->commit_replace());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jex"});
}

// The id of a process that has just ended (its id is free until reused).
pid_t dead_pid() {
  // The child must be waited for: an unreaped child still has its pid, and a check with signal 0
  // would find it alive. _exit keeps the child from running the test program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(AtomicFile, TemporaryNamesCarryThePidAndDeadWritersLeftoversAreSweptNextTime) {
  ScratchDir dir;
  const std::string gone = std::to_string(dead_pid());
  // The parent is sure to be a different process from this one. The test's own pid would not do,
  // as the sweep skips it without asking whether it is alive.
  const std::string alive = std::to_string(::getppid());
  struct Row {
    std::string name;
    bool swept;
  } rows[] = {
      {".tmpAb12Cd-" + gone, true},
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite", false},  // another pattern
      {".tmpAb12Cd-" + alive, false},                        // its writer still runs
      {".tmpAb12C-" + gone, false},                          // not six random characters
      {".tmpAb12Cd-" + gone + "x", false},
      {".tmpAb12Cd", false},
      {"a.jex", false},
  };
  // All rows are regular files of the same user, so only their names can decide which ones are
  // swept.
  for (const auto& row : rows) write_file(dir / row.name, "litter");
  // The sweep is a side effect of creating the writer's temporary file, so one ordinary replace is
  // enough to set it off.
  ASSERT_TRUE(replace_file_atomically(dir / "a.jex", std::string_view("new")));
  for (const auto& row : rows) {
    EXPECT_EQ(std::filesystem::exists(dir / row.name), !row.swept) << row.name;
  }
  EXPECT_EQ(read_file(dir / "a.jex"), "new");

  // The writer is kept uncommitted so that its temporary name can be read and traced back to this
  // process.
  auto writer = AtomicFileWriter::create(dir / "b.jex");
  ASSERT_TRUE(writer);
  EXPECT_EQ(marked_name_pid(writer->temp_path().filename().string(), kAtomicTempPattern),
            std::optional<long>(::getpid()));
  // A database's journal must lead to the same pid as the database itself, or it would be left
  // behind by the sweep.
  EXPECT_EQ(marked_name_pid("plotvane_local_Ab12Cd-" + gone + ".sqlite-journal",
                            "plotvane_local_XXXXXX.sqlite"),
            std::optional<long>(std::stol(gone)));
}

TEST(AtomicFile, AnOutputFollowsLinksAndWritesFifosWhereTheyAre) {
  ScratchDir dir;
  write_file(dir / "real.jex", "old");
  ::chmod((dir / "real.jex").c_str(), 0640);
  // The link's target is relative, so it has to be resolved against the link's folder and not the
  // current one.
  std::filesystem::create_symlink("real.jex", dir / "link.jex");
  auto through_link = AtomicFileWriter::create_output(dir / "link.jex");
  ASSERT_TRUE(through_link);
  ASSERT_TRUE(through_link->write(std::string_view("new")));
  ASSERT_TRUE(through_link->sync());
  ASSERT_TRUE(through_link->commit_replace());
  // A plain rename onto the link's path would have put a regular file in its place and left
  // real.jex with its old bytes.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.jex"));
  EXPECT_EQ(read_file(dir / "real.jex"), "new");
  EXPECT_EQ(mode_of(dir / "real.jex"), 0640u);

  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing normally waits for a reader, so the reading thread has to be
  // started before create_output.
  std::thread reader([&] { received = read_file(dir / "pipe"); });
  auto fifo = AtomicFileWriter::create_output(dir / "pipe");
  ASSERT_TRUE(fifo);
  // A rename would replace the pipe with a regular file and the reader would get nothing, so the
  // bytes must go straight into it.
  EXPECT_TRUE(fifo->in_place());
  ASSERT_TRUE(fifo->write(std::string_view("through")));
  ASSERT_TRUE(fifo->sync());
  ASSERT_TRUE(fifo->commit_replace());
  // The reader thread writes `received`, so it must have ended before the string is compared.
  reader.join();
  EXPECT_EQ(received, "through");

  std::filesystem::create_directory(dir / "folder");
  auto folder = AtomicFileWriter::create_output(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), EISDIR);
  // The pipe and the link are still there, and neither the in-place write nor the refused folder
  // left a temporary file.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"folder", "link.jex", "pipe", "real.jex"}));
}

// A writer replacing an 8 MiB file in a loop is SIGKILLed at random moments: the
// target must always hold one whole version. PLOTVANE_SWEEP_ROUNDS runs more rounds.
TEST(AtomicFile, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewBytes) {
  ScratchDir dir;
  const auto target = dir / "big.bin";
  // Each version is 8,388,608 copies of one letter, so a cut-off or mixed file equals neither. The
  // helper program has to write these same two versions.
  const std::string versions[2] = {std::string(8 << 20, 'A'), std::string(8 << 20, 'B')};
  // The seed changes with each run, so repeated runs try different moments.
  std::mt19937 rng(static_cast<unsigned>(random_u64()));
  const int rounds = testing::sweep_rounds(8);
  for (int round = 0; round < rounds; ++round) {
    ChildOptions options;
    options.program = testing::helper("replace_loop");
    options.args = {target};
    options.stdout_mode = StreamMode::pipe;
    auto writer = ChildProcess::spawn(options);
    ASSERT_TRUE(writer);
    // The random delay starts only after this line from the child, so the time the process takes
    // to start does not use it up.
    ASSERT_EQ(testing::read_line(*writer), "ready");
    // Gives a delay of 0 to 59 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 60));
    ASSERT_TRUE(writer->kill_group(SIGKILL));
    // The child must have ended before the target is read, or it could still be replacing the
    // file.
    ASSERT_TRUE(writer->wait());
    const auto bytes = read_file(target);
    EXPECT_TRUE(bytes == versions[0] || bytes == versions[1])
        << "round " << round << ": " << bytes.size() << " bytes";
    // A killed writer cannot clean up: at most its one temporary file is left.
    for (const auto& name : names_in(dir.path()))
      if (name != "big.bin") std::filesystem::remove(dir / name);
  }
}

}  // namespace
}  // namespace plotvane::platform
