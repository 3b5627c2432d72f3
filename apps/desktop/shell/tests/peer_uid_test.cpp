// Both sockets of the app admit peers of our own uid only. Tests run as root, so a
// forked child can drop to another uid before it connects.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "plotvane/shell/control_channel.h"
#include "plotvane/shell/log.h"
#include "plotvane/shell/plugins.h"
#include "running_app.h"

namespace plotvane::shell {
namespace {

using plotvane::testing::RunningApp;
using plotvane::testing::TempHome;

constexpr uid_t kOtherUid = 65534;

// In a child that becomes another user: connects, sends `line`, and exits 0 when the
// server closed the connection without answering, 1 when it answered, 2 on a fault.
int connect_as_other_user(const std::string& path, const std::string& line) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char answer[64];
    ssize_t n = read(fd, answer, sizeof answer);
    _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Opens the way to the socket for the other user; the uid check is what must refuse.
void open_to_others(const std::filesystem::path& socket) {
  for (auto dir = socket.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) chmod(dir.c_str(), st.st_mode | S_IXOTH);
  }
  chmod(socket.c_str(), 0666);
}

bool saw_warning(const LogCapture& capture, std::string_view text) {
  for (const auto& record : capture.records()) {
    if (record.level == Level::Warn && record.message.find(text) != std::string::npos) return true;
  }
  return false;
}

class PeerUid : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  }
};

TEST_F(PeerUid, TheSingleInstanceSocketRefusesAnotherUser) {
  TempHome home;
  Logger::global().reset();
  Logger::global().set_target_level("shell", Level::Warn);
  std::atomic<int> handed_over{0};
  Builder builder;
  builder.plugin(
      single_instance_plugin([&](App&, std::vector<std::string>, std::string) { ++handed_over; }));
  LogCapture capture;
  RunningApp running(std::move(builder));
  auto socket = single_instance_dir("com.harvolin.plotvane") / "single-instance.sock";
  ASSERT_TRUE(std::filesystem::exists(socket));
  open_to_others(socket);
  EXPECT_EQ(connect_as_other_user(socket, "{\"argv\":[\"Plotvane\",\"x.jex\"],\"cwd\":\"/\"}\n"),
            0);
  running.app().loop().post_and_wait([] {});
  EXPECT_EQ(handed_over, 0);
  EXPECT_TRUE(saw_warning(capture, "from uid 65534"));
  Logger::global().reset();
}

TEST_F(PeerUid, TheControlChannelRefusesAnotherUser) {
  TempHome home;
  Logger::global().reset();
  Logger::global().set_target_level("shell", Level::Warn);
  auto socket = home.path() / "control.sock";
  setenv("PLOTVANE_SHELL_CONTROL", socket.c_str(), 1);
  LogCapture capture;
  {
    RunningApp running{Builder()};
    unsetenv("PLOTVANE_SHELL_CONTROL");
    ASSERT_TRUE(std::filesystem::exists(socket));
    open_to_others(socket);
    EXPECT_EQ(connect_as_other_user(socket, "{\"id\":1,\"op\":\"quit\"}\n"), 0);
    EXPECT_FALSE(running.app().loop().ended());
  }
  EXPECT_TRUE(saw_warning(capture, "from uid 65534"));
  Logger::global().reset();
}

}  // namespace
}  // namespace plotvane::shell
