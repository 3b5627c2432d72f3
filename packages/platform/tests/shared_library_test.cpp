// Libraries opened on first use: binding, and the texts when a library or symbol is missing.
#include "plotvane/platform/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace plotvane::platform {
namespace {

TEST(SharedLibrary, BindsByDeclarationAndNamesWhatIsMissing) {
  SharedLibrary libc("libc.so.6");
  ASSERT_TRUE(libc.loaded()) << libc.error();
  decltype(&std::strlen) strlen_fn = nullptr;
  ASSERT_TRUE(libc.bind(strlen_fn, "strlen"));
  EXPECT_EQ(strlen_fn("four"), 4u);
  decltype(&std::strlen) absent = nullptr;
  EXPECT_FALSE(libc.bind(absent, "no_such_symbol_here"));
  EXPECT_EQ(libc.error(), "missing symbol no_such_symbol_here");

  SharedLibrary missing("libno-such-library.so.9");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find("libno-such-library.so.9"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.symbol("strlen"), nullptr);
}

}  // namespace
}  // namespace plotvane::platform
