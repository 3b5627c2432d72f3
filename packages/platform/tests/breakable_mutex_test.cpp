#include "plotvane/platform/breakable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace plotvane::platform {
namespace {

TEST(BreakableMutex, BreaksOnlyWhenAHolderUnwindsAndStaysBroken) {
  BreakableMutex mutex;
  { auto guard = mutex.lock(); }
  EXPECT_FALSE(mutex.is_broken()) << "a normal release must not break it";

  // Unwinding through a scope that merely runs during another exception's handling
  // is not a failure of this holder.
  try {
    throw std::runtime_error("outer");
  } catch (...) {
    auto guard = mutex.lock();
  }
  EXPECT_FALSE(mutex.is_broken());

  std::thread([&] {
    try {
      auto guard = mutex.lock();
      throw std::runtime_error("holder fails");
    } catch (...) {
    }
  }).join();
  EXPECT_TRUE(mutex.is_broken());
  auto guard = mutex.lock();
  EXPECT_TRUE(guard.broken());
}

}  // namespace
}  // namespace plotvane::platform
