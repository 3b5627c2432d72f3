// A writer killed at a random moment leaves the old or the new content, never a torn
// file: drawing saves and the grant list. PLOTVANE_SWEEP_ROUNDS=N runs more rounds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/drawing_save.h"
#include "files/file_grants.h"
#include "files/fs_answer.h"
#include "plotvane/platform/json/record_reader.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;

// Without the variable the count is 12. atoi gives 0 for text that is not a number, so "abc", "0"
// and "-3" also end at 12, while "200" gives 200.
int rounds() {
  const char* text = std::getenv("PLOTVANE_SWEEP_ROUNDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Forks `body`, lets it run for a random time and kills it.
template <class F>
void kill_at_random(std::mt19937& random, F body) {
  // The child works on a copy of this process's memory, so whatever body changes there is lost
  // with it. The parent can judge the result by the files on disk alone.
  pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  // A pause of 1 to 120 ms, drawn anew for each call, lets the kill fall before, inside or between
  // the writes of the body.
  std::uniform_int_distribution<int> wait_us(1000, 120000);
  ::usleep(static_cast<useconds_t>(wait_us(random)));
  ::kill(child, SIGKILL);
  // Waiting for the child's end means that no writer is still running when the caller reads the
  // file or starts the next round.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewDrawing) {
  testing::TempDir dir;
  fs::path target = dir.path() / "big.jex";
  std::vector<std::vector<uint8_t>> contents;
  // Each drawing is 10 MiB of one repeated letter. A cut file then shows in its size and a mixture
  // of two saves shows as a second letter.
  for (uint8_t fill : {uint8_t{'a'}, uint8_t{'b'}}) contents.emplace_back(10 * 1024 * 1024, fill);
  // One complete save before the first round puts a valid drawing in place, so even a child killed
  // before its first save ends leaves something to compare.
  ASSERT_EQ(to_json(save_native_drawing(target.string(), contents[0], std::nullopt, true)),
            R"({"success":true})");
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds(); ++round) {
    kill_at_random(random, [&] {
      // Counting from 1 makes the child begin with contents[1], the 'b' drawing, and then
      // alternate. The loop has no end of its own; the kill stops it.
      for (size_t i = 1;; ++i)
        (void)save_native_drawing(target.string(), contents[i % 2], std::nullopt, true);
    });
    std::string now = read(target);
    ASSERT_EQ(now.size(), contents[0].size()) << "round " << round;
    // Reading now[0] relies on the size check above, which ends the test for an empty file.
    ASSERT_TRUE(now.find_first_not_of(now[0]) == std::string::npos &&
                (now[0] == 'a' || now[0] == 'b'))
        << "round " << round;
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // Temporary files of killed writers may stay; the drawing and its lock always do.
    EXPECT_TRUE(entry.path().filename().string().starts_with("big.jex")) << entry.path();
  }
}

TEST(CrashSafety, TheNextSaveRemovesWhatKilledSavesLeft) {
  testing::TempDir dir;
  fs::path target = dir.path() / "big.jex";
  const std::vector<uint8_t> bytes(4 * 1024 * 1024, 'c');
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds(); ++round) {
    kill_at_random(random, [&] {
      for (;;) (void)save_native_drawing(target.string(), bytes, std::nullopt, true);
    });
  }
  // Another program's file of the same shape stays while that program runs.
  const auto live =
      fs::path(dir.path()) /
      ("big.jex." + std::to_string(static_cast<std::uint64_t>(::getppid()) << 32) + ".tmp");
  // The number in the name is the id of this test's parent process shifted left by 32 bits. That
  // process is alive and is not the one saving, so the cleanup has to keep the file.
  std::ofstream(live) << "x";
  ASSERT_EQ(to_json(save_native_drawing(target.string(), bytes, std::nullopt, true)),
            R"({"success":true})");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  // A directory is listed in no fixed order. After sorting, the name with the number precedes the
  // lock, because digits sort before letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.jex", live.filename(), "big.jex.plotvane-lock"}));
}

TEST(CrashSafety, AKilledGrantLeavesTheOldOrTheNewList) {
  testing::TempHome home;
  shell::Builder builder;
  auto app = builder.build(testing::test_context());
  ASSERT_TRUE(app) << app.error();
  fs::path folder = home.path() / "files";
  fs::create_directories(folder);
  std::vector<std::string> files;
  for (int i = 0; i < 400; ++i) {
    fs::path file = folder / ("file-" + std::to_string(i) + ".txt");
    std::ofstream(file) << i;
    app->fs_scope().allow_file(file);
    // The grants are made with canonical paths, and the stored entries are compared with these
    // same strings.
    files.push_back(fs::canonical(file).string());
  }
  fs::path list = home.data_dir() / "local-file-grants.json";
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds(); ++round) {
    kill_at_random(random, [&] {
      for (const auto& file : files) (void)grant_local_file(*app, file);
    });
    if (!fs::exists(list)) continue;  // killed before the first grant
    auto entries = platform::json::read<std::vector<std::string>>(read(list));
    ASSERT_TRUE(entries) << "round " << round << ": " << entries.error().message;
    ASSERT_LE(entries->size(), files.size());
    // Grants are made in the order of files, so a valid list is a prefix of it: a child killed
    // after the third grant may leave entries 0, 1 and 2. Later rounds grant from entry 0 again
    // and must add no duplicate.
    for (size_t i = 0; i < entries->size(); ++i)
      ASSERT_EQ((*entries)[i], files[i]) << "round " << round;
  }
}

}  // namespace
}  // namespace plotvane::app
