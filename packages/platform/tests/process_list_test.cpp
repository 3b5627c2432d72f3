/*
 * Checks the process listing against the one process whose id and name are certain, the test
 * itself.
 */
#include "plotvane/platform/process_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace plotvane::platform {
namespace {

TEST(ProcessList, FindsOurselvesByExactCommandNameAndOurExecutable) {
  auto exe = own_executable_path();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(exe->filename(), "platform_process_list_test");
  EXPECT_TRUE(exe->is_absolute());

  // The kernel keeps the first 15 bytes of the name.
  const std::string comm = exe->filename().string().substr(0, 15);
  bool found = false;
  // Only the entry with our own pid is compared, so a namesake cannot make this pass.
  for (const auto& entry : list_processes())
    if (entry.pid == ::getpid()) found = entry.name == comm;
  EXPECT_TRUE(found);
  EXPECT_TRUE(is_process_running(comm));
  // comm is "platform_proces", so this asks for "platform_p".
  EXPECT_FALSE(is_process_running(comm.substr(0, 10))) << "names match exactly, not by prefix";
}

}  // namespace
}  // namespace plotvane::platform
