/*
 * Runs the platform library's calls on files, folders, descriptors, pipes, memory and process exit
 * against the real system and checks what they return. A test that needs the disk builds its own
 * files in a ScratchDir, and the standard library or a raw system call often gives the second
 * opinion on a result. Failures come back as values, so a test first asks whether there is a
 * result and then reads the value or the errno in the error. Two tests change how the whole
 * process treats a signal and put the old handling back before they judge the outcome.
 */
#include "plotvane/platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include "plotvane/platform/anonymous_memory.h"
#include "plotvane/platform/file_owner.h"
#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/temp_files.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

// The texts compared with this hold Linux's error number and its English wording, so they depend
// on both.
std::string error_of(const PlatformError& error) {
  return error.message();
}

// Ownership is asked of a regular file, a link and a missing name, and as root also of a file
// given away, the one case where link and target differ in owner.
TEST(Files, OwnershipIsOfTheNameItselfNotOfWhatALinkNames) {
  ScratchDir dir;
  testing::write_file(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "link");
  // A result that held an error would equal neither true nor false, so these comparisons also
  // check that the call succeeded.
  EXPECT_EQ(owned_by_current_user(dir / "file"), true);
  EXPECT_EQ(owned_by_current_user(dir / "link"), true);
  auto missing = owned_by_current_user(dir / "gone");
  // This asks whether there is a result at all. An answer of "not owned" would still be a result
  // and fail here, so a missing name has to be an error.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ENOENT);
  // Only a privileged user can give a file away: then the file is another's, its link ours.
  if (::geteuid() == 0) {
    // The link was made earlier and keeps its own owner, so from here on the two names must give
    // different answers. Any id other than the current user's would do.
    ASSERT_EQ(::lchown((dir / "file").c_str(), 65534, 65534), 0);
    EXPECT_EQ(owned_by_current_user(dir / "file"), false);
    EXPECT_EQ(owned_by_current_user(dir / "link"), true);
  }
}

// Each name is looked up twice, once through links and once as itself, and the table holds both
// answers. The two differ only for the three links.
TEST(Files, StatusNamesTheKindWithAndWithoutFollowingLinks) {
  ScratchDir dir;
  testing::write_file(dir / "file", "12345");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "to_file");
  fs::create_symlink(dir / "folder", dir / "to_folder");
  // Nothing named "gone" is ever made, so following this link fails while the link itself can
  // still be described.
  fs::create_symlink(dir / "gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<FileKind> followed;  // nullopt: fails with ENOENT
    FileKind not_followed;
  };
  const Case cases[] = {
      {"file", FileKind::regular, FileKind::regular},
      {"folder", FileKind::directory, FileKind::directory},
      {"to_file", FileKind::regular, FileKind::symlink},
      {"to_folder", FileKind::directory, FileKind::symlink},
      {"dangling", std::nullopt, FileKind::symlink},
      {"fifo", FileKind::other, FileKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto followed = file_status(dir / c.name);
    if (c.followed) {
      ASSERT_TRUE(followed) << followed.error().message();
      EXPECT_EQ(followed->kind, *c.followed);
    } else {
      ASSERT_FALSE(followed);
      EXPECT_TRUE(followed.error().is_not_found());
    }
    // This lookup must succeed for each row, the dangling link included, because it never needs
    // the target.
    auto own = link_status(dir / c.name);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->kind, c.not_followed);
  }
  auto missing = file_status(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "No such file or directory (os error 2)");
  auto file = file_status(dir / "to_file");
  ASSERT_TRUE(file);
  // Five is the length of "12345", so the size is the target's and not that of the link's own
  // text.
  EXPECT_EQ(file->size, 5u);
  // The right side holds permission bits alone, so mode must come without the bits that tell the
  // file's type.
  EXPECT_EQ(file->mode, static_cast<unsigned>(fs::status(dir / "file").permissions()));
}

// The birth lookup goes through a link while the plain one names the file directly. Equal
// identity, mode and times then show that links are followed and that both lookups fill the status
// alike.
TEST(Files, StatusWithBirthAgreesWithStatusAndDatesTheFileFromItsMaking) {
  ScratchDir dir;
  const auto before = std::chrono::system_clock::now();
  testing::write_file(dir / "file", "12345");
  const auto after = std::chrono::system_clock::now();
  fs::create_symlink(dir / "file", dir / "to_file");
  auto plain = file_status(dir / "file");
  ASSERT_TRUE(plain);
  auto born = file_status_with_birth(dir / "to_file");
  ASSERT_TRUE(born) << born.error().message();
  EXPECT_EQ(born->status.kind, FileKind::regular);
  EXPECT_EQ(born->status.size, 5u);
  EXPECT_EQ(born->status.mode, plain->mode);
  EXPECT_EQ(born->status.identity, plain->identity);
  EXPECT_EQ(born->status.modified_seconds, plain->modified_seconds);
  EXPECT_EQ(born->status.modified_nanoseconds, plain->modified_nanoseconds);
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  // A second of slack on both sides, since file times may come from a coarser clock that lags the
  // system clock. With a start at 10.001 and a stamp of 9.999, the whole seconds are 10 and 9, and
  // 9 still passes.
  EXPECT_GE(born->born_seconds, seconds(before) - 1);
  EXPECT_LE(born->born_seconds, seconds(after) + 1);
  auto missing = file_status_with_birth(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "No such file or directory (os error 2)");
}

TEST(Files, DiskSpaceIsTheFileSystemsSizeAndWhatIsLeft) {
  ScratchDir dir;
  auto space = disk_space(dir.path());
  ASSERT_TRUE(space) << space.error().message();
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->free, space->total);
  auto missing = disk_space(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "No such file or directory (os error 2)");
  auto fd = open_for_reading(dir.path());
  ASSERT_TRUE(fd);
  auto by_fd = fd_disk_space(fd->get());
  ASSERT_TRUE(by_fd) << by_fd.error().message();
  // Only the totals are compared, because other processes may change the free space between the
  // two calls.
  EXPECT_EQ(by_fd->total, space->total);
  // No open descriptor is ever -1, so the system's answer is certain to be EBADF.
  auto closed = fd_disk_space(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), EBADF);
}

TEST(Files, IdentityIsTheSameForEveryNameOfOneFile) {
  ScratchDir dir;
  testing::write_file(dir / "a", "x");
  // The same contents as "a" on purpose: identity must tell the files apart even when their bytes
  // are equal.
  testing::write_file(dir / "b", "x");
  fs::create_hard_link(dir / "a", dir / "a_again");
  auto a = file_status(dir / "a");
  auto again = file_status(dir / "a_again");
  auto b = file_status(dir / "b");
  auto fd = open_for_reading(dir / "a");
  ASSERT_TRUE(a && again && b && fd);
  auto by_fd = fd_status(fd->get());
  ASSERT_TRUE(by_fd);
  EXPECT_EQ(a->identity, again->identity);
  EXPECT_EQ(a->identity, by_fd->identity);
  EXPECT_NE(a->identity, b->identity);
}

// The rows share one target and run in order, so each starts from what the last one left. The
// refused opens come first, while "old contents" can still show that a refusal truncated nothing.
// The fourth row then writes through the link, and the fifth truncates "new" and writes it again.
TEST(Files, WriteModesCreateTruncateAndRefuseLinksAsNamed) {
  ScratchDir dir;
  testing::write_file(dir / "target", "old contents");
  fs::create_symlink(dir / "target", dir / "link");
  struct Case {
    const char* name;
    WriteOpen how;
    int error;  // 0: opens
    const char* target_after;
  };
  const Case cases[] = {
      {"link", WriteOpen::truncate_no_follow, ELOOP, "old contents"},
      {"link", WriteOpen::create_new_no_follow, EEXIST, "old contents"},
      {"target", WriteOpen::create_new_no_follow, EEXIST, "old contents"},
      {"link", WriteOpen::truncate, 0, "new"},
      {"target", WriteOpen::truncate_no_follow, 0, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = open_for_writing(dir / c.name, c.how, 0600);
    if (c.error != 0) {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().code(), c.error);
    } else {
      ASSERT_TRUE(fd) << fd.error().message();
      ASSERT_TRUE(write_all(fd->get(), std::string_view("new")));
      // The descriptor is moved into the call, which gives it up here, and a failure to close
      // counts as a failed write.
      ASSERT_TRUE(close_fd(std::move(*fd)));
    }
    EXPECT_EQ(testing::read_file(dir / "target"), c.target_after);
  }
  auto fresh = open_for_writing(dir / "fresh", WriteOpen::create_new_no_follow, 0600);
  ASSERT_TRUE(fresh);
  // The umask can only take bits away, and the usual ones take them from group and others, so 0600
  // arrives whole.
  EXPECT_EQ(fs::status(dir / "fresh").permissions(), fs::perms(0600));
}

TEST(Files, NewReadWriteFilesAreExclusiveAndReadBack) {
  ScratchDir dir;
  testing::write_file(dir / "taken", "old");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    int error;  // 0: created
  };
  // A dangling link counts as a taken name: exclusive creation does not follow it, so "gone" must
  // not appear, as the end of the test checks.
  const Case cases[] = {{"taken", EEXIST}, {"dangling", EEXIST}, {"fresh", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = create_new_read_write(dir / c.name, 0600);
    if (c.error != 0) {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().code(), c.error);
      continue;
    }
    ASSERT_TRUE(fd) << fd.error().message();
    ASSERT_TRUE(write_all(fd->get(), std::string_view("new")));
    char buffer[4];
    // The write left the offset at 3, so an ordinary read would find nothing. Reading at position
    // 0 gets the text back without a seek, and needs a descriptor open for both reading and
    // writing.
    auto n = read_some_at(fd->get(), buffer, 0);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string_view(buffer, *n), "new");
    EXPECT_EQ(fs::status(dir / c.name).permissions(), fs::perms(0600));
  }
  EXPECT_EQ(testing::read_file(dir / "taken"), "old");
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(Files, WritabilityIsTheSystemsAnswerWithItsReason) {
  ScratchDir dir;
  testing::write_file(dir / "file", "");
  struct Case {
    const char* name;
    int error;  // 0: writable
  };
  // The last name treats a regular file as a folder, which is ENOTDIR and must not be reported as
  // a missing file.
  const Case cases[] = {{"file", 0}, {"missing", ENOENT}, {"file/below", ENOTDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto writable = check_writable(dir / c.name);
    if (c.error == 0) {
      EXPECT_TRUE(writable) << writable.error().message();
    } else {
      ASSERT_FALSE(writable);
      EXPECT_EQ(writable.error().code(), c.error);
    }
  }
  auto missing = check_writable(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "No such file or directory (os error 2)");
}

TEST(Files, SingleWritesReportWhatTheOutputTook) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  auto n = write_some(writer.get(), "abc");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  // Writing nothing is a success that took 0 bytes, not an error.
  auto none = write_some(writer.get(), "");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  char buffer[4];
  auto got = read_some(reader.get(), buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string_view(buffer, *got), "abc");
  reader.reset();
  // Writing to a pipe with no reader raises SIGPIPE, which by default ends the process. With the
  // signal ignored, the write returns EPIPE instead. The old handling is back before the asserts,
  // which may leave the test early.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  auto broken = write_some(writer.get(), "x");
  ::signal(SIGPIPE, old);
  ASSERT_FALSE(broken);
  EXPECT_EQ(error_of(broken.error()), "Broken pipe (os error 32)");
}

TEST(Files, AnonymousMemoryIsZeroedWritableAndMovable) {
  constexpr std::size_t kSize = 3 * 1024 * 1024;
  auto memory = AnonymousMemory::map(kSize);
  ASSERT_TRUE(memory) << memory.error().message();
  ASSERT_NE(memory->data(), nullptr);
  EXPECT_EQ(memory->size(), kSize);
  EXPECT_TRUE(
      std::all_of(memory->data(), memory->data() + kSize, [](unsigned char b) { return b == 0; }));
  // Writing the last byte shows that the mapping can be written to its full length, and marks it
  // for the check after the move.
  memory->data()[kSize - 1] = 7;
  AnonymousMemory moved = std::move(*memory);
  // The moved-from object must let go of its pointer, or two owners would hold one mapping.
  EXPECT_EQ(memory->data(), nullptr);
  EXPECT_EQ(moved.data()[kSize - 1], 7);
  // A mapping of no bytes is refused as an invalid argument, so callers must handle size 0
  // themselves.
  auto empty = AnonymousMemory::map(0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), EINVAL);
}

TEST(Files, FreshMemoryHintsLeaveEveryByteAsItWas) {
  // Sizes and starts that are not page-aligned, and one that holds a whole huge page.
  const std::size_t sizes[] = {0, 1, 4095, 4097, 5 * 1024 * 1024 + 123};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // One byte more than the size, so that the range can start at offset 1, off any page boundary.
    // Byte 0 lies outside the range and is compared too. For size 0 the range is empty and starts
    // just past the one byte there is.
    std::vector<unsigned char> bytes(size + 1);
    // Multiplying by 7 gives a pattern that runs through all 256 byte values, so a page that was
    // dropped and came back zeroed would show.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    const std::vector<unsigned char> before = bytes;
    prepare_fresh_memory(bytes.data() + 1, size);
    EXPECT_EQ(bytes, before);
  }
}

TEST(Files, ExactReadsCollectShortReadsAndStopOnlyAtTheEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  // Single-byte writes make short reads likely. The first call must go on until it has four bytes,
  // "abcd", and the second ends with "efg" because the writer has closed.
  std::thread feed([&] {
    for (char c : std::string_view("abcdefg"))
      (void)write_all(writer.get(), std::string_view(&c, 1));
    // Closing the writer is what ends the second read. While it stayed open, that read would wait
    // for a fourth byte that never comes.
    writer.reset();
  });
  char buffer[4];
  auto first = read_exact(reader.get(), buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(buffer, *first), "abcd");
  auto rest = read_exact(reader.get(), buffer);
  feed.join();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string_view(buffer, *rest), "efg");
  auto end = read_some(reader.get(), buffer);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);
}

// Raised inside the signal handler on the reading thread and read by the test's thread, hence
// atomic.
std::atomic<int> interruptions{0};
void count_interruption(int) {
  interruptions.fetch_add(1);
}

// A thread blocks on an empty pipe while this one keeps signalling it, and the bytes are sent only
// afterwards. The read has to survive each interruption and still return all three bytes.
TEST(Files, ReadsRetryWhenASignalInterruptsThem) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: read(2) fails with EINTR
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  std::atomic<bool> started{false}, done{false};
  // The thread writes this and the buffer without a lock, so they may be read only after the join.
  std::expected<std::size_t, PlatformError> got = 0;
  char buffer[3];
  std::thread reading([&] {
    started = true;
    got = read_exact(reader.get(), buffer);
    done = true;
  });
  while (!started) std::this_thread::yield();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Counting starts afresh here, so a repeated run of the test in one process does not begin with
  // the old count.
  interruptions = 0;
  // Five interruptions are enough. The loop also ends if the read returns early, which would mean
  // it gave up on EINTR, or after ten seconds, so that it cannot hang.
  while (interruptions < 5 && !done && std::chrono::steady_clock::now() < deadline) {
    ::pthread_kill(reading.native_handle(), SIGUSR1);
    // The pause lets the handler run and the read block again. A signal of this kind is not
    // queued, so several sent at once could arrive as one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(write_all(writer.get(), std::string_view("xyz")));
  reading.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::string_view(buffer, *got), "xyz");
  // Without this count the test could pass although no signal had ever reached the thread.
  EXPECT_GE(interruptions.load(), 5);
}

TEST(Files, PositionalReadsAndCopiesLeaveTheOffsetAlone) {
  ScratchDir dir;
  testing::write_file(dir / "file", "0123456789");
  auto fd = open_for_reading(dir / "file");
  ASSERT_TRUE(fd);
  char buffer[4];
  auto n = read_some_at(fd->get(), buffer, 6);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer, *n), "6789");
  // Position 10 is exactly the end of the ten bytes, which gives 0 bytes and no error.
  auto past = read_some_at(fd->get(), buffer, 10);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, 0u);
  auto out = open_for_writing(dir / "copy", WriteOpen::truncate, 0600);
  ASSERT_TRUE(out);
  std::uint64_t offset = 2;
  // The caller's offset is moved on by what was sent: five bytes from 2 are "23456", and the
  // offset becomes 7.
  auto sent = send_file(out->get(), fd->get(), offset, 5);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 5u);
  EXPECT_EQ(offset, 7u);
  std::string all;
  // This reads from the descriptor's own offset. Getting all ten digits shows that neither the
  // positional read nor the copy moved it.
  ASSERT_TRUE(read_to_end(fd->get(), all));
  EXPECT_EQ(all, "0123456789");
  EXPECT_EQ(testing::read_file(dir / "copy"), "23456");
}

TEST(Files, ExactPositionalReadsAndWritesLeaveTheOffsetAlone) {
  ScratchDir dir;
  auto fd = open_for_writing(dir / "file", WriteOpen::truncate_no_follow, 0600);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(fd->get(), std::string_view("0123456789")));
  // The first write leaves ten bytes and the offset at 10. "ab" replaces bytes 3 and 4, "XY" lands
  // on 11 and 12, and neither moves the offset, so "!" falls into the gap at 10 and the file ends
  // up 13 bytes long.
  ASSERT_TRUE(write_all_at(fd->get(), "ab", 3));
  ASSERT_TRUE(write_all_at(fd->get(), "XY", 11));            // past the end, byte 10 left a hole
  ASSERT_TRUE(write_all(fd->get(), std::string_view("!")));  // at the offset: byte 10
  ASSERT_TRUE(close_fd(std::move(*fd)));
  EXPECT_EQ(testing::read_file(dir / "file"), std::string("012ab56789!XY"));

  auto in = open_for_reading(dir / "file");
  ASSERT_TRUE(in);
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string_view got;  // fewer bytes than asked only at the end
  };
  // With 13 bytes in the file, 8 asked from 11 give the 2 that are left, and both 13 and 40 give
  // none. The last row asks for nothing in the middle of the file.
  const Case cases[] = {
      {0, 5, "012ab"}, {9, 4, "9!XY"}, {11, 8, "XY"}, {13, 4, ""}, {40, 4, ""}, {2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<char> buffer(c.size);
    auto n = read_exact_at(in->get(), buffer, c.offset);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(std::string_view(buffer.data(), *n), c.got);
  }
  char head[3];
  // Reading "012" here shows that the positional reads above left the offset at 0.
  auto first = read_exact(in->get(), head);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(head, *first), "012");
  ASSERT_TRUE(seek_to(in->get(), 10));
  auto after_seek = read_exact(in->get(), head);
  ASSERT_TRUE(after_seek);
  EXPECT_EQ(std::string_view(head, *after_seek), std::string_view("!XY"));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  // A pipe has no positions. The call must say so at once and not fall back to an ordinary read,
  // which would wait on this empty pipe.
  auto on_pipe = read_exact_at(reader.get(), head, 0);
  ASSERT_FALSE(on_pipe);
  EXPECT_EQ(error_of(on_pipe.error()), "Illegal seek (os error 29)");
  auto write_on_pipe = write_all_at(writer.get(), "x", 0);
  ASSERT_FALSE(write_on_pipe);
  EXPECT_EQ(write_on_pipe.error().code(), ESPIPE);
  auto seek_on_pipe = seek_to(reader.get(), 0);
  ASSERT_FALSE(seek_on_pipe);
  EXPECT_EQ(seek_on_pipe.error().code(), ESPIPE);
}

TEST(Files, PipeWritesWithoutAReaderFailWithBrokenPipeAndTheProcessLives) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]), writer(fds[1]);
  const std::string big(1 << 20, 'x');  // more than a pipe holds: several writes
  std::string got;
  // The reader needs its own thread, since the write blocks as soon as the pipe is full and nobody
  // empties it.
  std::thread drain([&] { (void)read_to_end(reader.get(), got); });
  ASSERT_TRUE(write_all_without_sigpipe(writer.get(), big));
  // The reading thread stops only at the end of input, so the writer has to close before the join
  // or both would wait for ever.
  writer.reset();
  drain.join();
  EXPECT_EQ(got, big);

  ASSERT_EQ(::pipe(fds), 0);
  reader = UniqueFd(fds[0]);
  writer = UniqueFd(fds[1]);
  reader.reset();
  // The default action of SIGPIPE would end the whole test process here, so getting to the next
  // line is part of the check.
  auto broken = write_all_without_sigpipe(writer.get(), "x");  // SIGPIPE left at its default
  ASSERT_FALSE(broken);
  EXPECT_EQ(error_of(broken.error()), "Broken pipe (os error 32)");
}

TEST(Files, ModesLengthsAndTimesChangeAsAsked) {
  ScratchDir dir;
  testing::write_file(dir / "file", "0123456789");
  fs::create_symlink(dir / "file", dir / "link");
  // The ten bytes are cut to 4, stretched to 12 and cut to nothing, so growing is covered as well
  // as shrinking.
  for (std::uint64_t size : {std::uint64_t{4}, std::uint64_t{12}, std::uint64_t{0}}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(truncate_file(dir / "link", size));  // links followed
    EXPECT_EQ(fs::file_size(dir / "file"), size);
  }
  testing::write_file(dir / "file", "0123");
  ASSERT_TRUE(set_mode(dir / "file", 0640));
  EXPECT_EQ(file_status(dir / "file")->mode, 0640u);

  // Times set far back, then moved one at a time.
  const timespec old_times[2] = {{1000, 5}, {2000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "file").c_str(), old_times, 0), 0);
  // The first time in the pair is the access and the second the modification. The link gets the
  // same old times as the file, so a change to either one can be told from the other.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "link").c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
  auto old = file_status(dir / "file");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->accessed_seconds, 1000);
  EXPECT_EQ(old->accessed_nanoseconds, 5);
  EXPECT_EQ(old->modified_seconds, 2000);
  EXPECT_EQ(old->modified_nanoseconds, 7);
  const auto now_seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const auto before = now_seconds();
  ASSERT_TRUE(mark_accessed(dir / "link"));  // the link itself, not the file
  auto link = link_status(dir / "link");
  auto file = file_status(dir / "file");
  ASSERT_TRUE(link && file);
  EXPECT_GE(link->accessed_seconds, before - 1);
  EXPECT_EQ(link->modified_seconds, 2000);
  EXPECT_EQ(file->accessed_seconds, 1000);
  ASSERT_TRUE(mark_accessed(dir / "file"));
  file = file_status(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_GE(file->accessed_seconds, before - 1);
  EXPECT_EQ(file->modified_seconds, 2000);
  EXPECT_EQ(file->modified_nanoseconds, 7);
  // The system sets this time itself whenever times or mode change, so it is recent although the
  // modification time was kept.
  EXPECT_GE(file->changed_seconds, before - 1);  // the status changed just now

  auto fd = open_for_reading(dir / "file");
  ASSERT_TRUE(fd);
  // The descriptor is open for reading only. Owning the file is enough to set its times to the
  // present.
  ASSERT_TRUE(set_times_to_now(fd->get()));
  const auto after = now_seconds();
  auto stamped = fd_status(fd->get());
  ASSERT_TRUE(stamped);
  // Both times must match to the nanosecond, so they have to come from one moment and not from two
  // clock readings.
  EXPECT_EQ(stamped->modified_seconds, stamped->accessed_seconds);
  EXPECT_EQ(stamped->modified_nanoseconds, stamped->accessed_nanoseconds);
  EXPECT_GE(stamped->modified_seconds, before - 1);
  EXPECT_LE(stamped->modified_seconds, after + 1);

  struct Failing {
    const char* call;
    std::expected<void, PlatformError> result;
  };
  // The calls run while this table is being built, and the loop only looks at the results they
  // left.
  const Failing failing[] = {
      {"truncate_file", truncate_file(dir / "missing", 0)},
      {"set_mode", set_mode(dir / "missing", 0600)},
      {"mark_accessed", mark_accessed(dir / "missing")},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.call);
    ASSERT_FALSE(f.result);
    EXPECT_EQ(error_of(f.result.error()), "No such file or directory (os error 2)");
  }
  auto closed = set_times_to_now(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), EBADF);
}

TEST(Files, FilteredListingsLookUpTheStatusOfTheWantedEntriesOnly) {
  ScratchDir dir;
  testing::write_file(dir / "a.sqlite", "abc");
  testing::write_file(dir / "skipped.txt", "");
  fs::create_directory(dir / "folder.sqlite");
  fs::create_symlink(dir / "a.sqlite", dir / "link.sqlite");
  // The filter sees names alone, so a folder and a link with the right ending are let through.
  const auto wanted = [](std::string_view name) { return name.ends_with(".sqlite"); };
  auto entries = list_folder_with_status(dir.path(), wanted);
  ASSERT_TRUE(entries) << entries.error().message();
  // A folder is listed in no fixed order, so the entries are sorted before they are compared by
  // index.
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntryStatus& a, const FolderEntryStatus& b) { return a.name < b.name; });
  struct Case {
    const char* name;
    FileKind kind;
  };
  const Case cases[] = {
      {"a.sqlite", FileKind::regular},
      {"folder.sqlite", FileKind::directory},
      {"link.sqlite", FileKind::symlink},
  };
  ASSERT_EQ(entries->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const FolderEntryStatus& entry = (*entries)[i];
    EXPECT_EQ(entry.name, cases[i].name);
    EXPECT_EQ(entry.status.kind, cases[i].kind);
    // Compared with the lookup that does not follow links: the link's entry must carry its own
    // identity and size, not those of "a.sqlite".
    auto own = link_status(dir / cases[i].name);
    ASSERT_TRUE(own);
    EXPECT_EQ(entry.status.identity, own->identity);
    EXPECT_EQ(entry.status.size, own->size);
    EXPECT_EQ(entry.status.modified_nanoseconds, own->modified_nanoseconds);
  }
  std::vector<std::string> offered;
  // This filter refuses every name but notes it first. The list shows that each entry is offered
  // once and that "." and ".." are not.
  auto none = list_folder_with_status(dir.path(), [&](std::string_view name) {
    offered.emplace_back(name);
    return false;
  });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered,
            (std::vector<std::string>{"a.sqlite", "folder.sqlite", "link.sqlite", "skipped.txt"}));
  auto missing = list_folder_with_status(dir / "missing", wanted);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "No such file or directory (os error 2)");
}

TEST(Files, TheMainThreadIsToldFromTheOthers) {
  EXPECT_TRUE(is_main_thread());
  // Starts as true, the wrong answer, so the check passes only if the thread really stored false.
  bool other = true;
  std::thread([&] { other = is_main_thread(); }).join();
  EXPECT_FALSE(other);
}

TEST(Files, AnImmediateExitEndsTheProcessWithItsCode) {
  // The statement runs in a child process, so the immediate exit ends that child and not the test
  // program.
  EXPECT_EXIT(exit_now(7), ::testing::ExitedWithCode(7), "");
  // A thread that sleeps until the process ends lets another end it.
  EXPECT_EXIT(
      {
        std::thread([] { exit_now(5); }).detach();
        sleep_until_process_ends();
      },
      ::testing::ExitedWithCode(5), "");
}

TEST(Files, FolderListingsNameEachEntryWithItsOwnKind) {
  ScratchDir dir;
  testing::write_file(dir / "file", "");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link");
  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries) << entries.error().message();
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  // Three entries for three names made, so "." and ".." are left out here too.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "file");
  EXPECT_EQ((*entries)[0].kind, FileKind::regular);
  EXPECT_EQ((*entries)[1].name, "folder");
  EXPECT_EQ((*entries)[1].kind, FileKind::directory);
  EXPECT_EQ((*entries)[2].name, "link");
  EXPECT_EQ((*entries)[2].kind, FileKind::symlink);
  auto not_folder = list_folder(dir / "file");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().code(), ENOTDIR);
}

TEST(Files, UnnamedFilesLeaveNoNameBehind) {
  ScratchDir dir;
  auto fd = create_unnamed_file(dir.path(), "spool_XXXXXX");
  ASSERT_TRUE(fd) << fd.error().message();
  ASSERT_TRUE(write_all(fd->get(), std::string_view("kept")));
  // The folder is already empty while the descriptor is still open, and the data stays readable
  // through it afterwards.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  char buffer[8];
  auto n = read_some_at(fd->get(), buffer, 0);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer, *n), "kept");
  auto missing = create_unnamed_file(dir / "missing", "spool_XXXXXX");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace plotvane::platform
