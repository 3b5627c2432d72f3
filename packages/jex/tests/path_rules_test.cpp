// The host-path and locator resolution rules, as one table of vectors walked by one
// parametrised test: every row names the operation, its inputs and the exact result.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jex/paths.h"

namespace jex {
namespace {

// Each row of one table becomes its own test: small builder functions fill a `Vector`, the
// parametrised test picks the path function from its `op`, and the result or error text must match
// exactly. A row's position also goes into its test name. A separate probe feeds malformed text to
// the same four functions and checks only that nothing throws.
enum class Op { HostPath, Segments, OwningDir, Resolve };

// The builders fill this aggregate by position, so a change in member order has to be carried into
// each of them.
struct Vector {
  Op op;
  std::string input;
  std::string expected;                   // the result, or the message when `fails`
  bool fails = false;                     // only Resolve can fail
  std::string kind = {};                  // Resolve only
  std::optional<std::string> owner = {};  // Resolve only: the owning document
};

Vector host(std::string in, std::string out) {
  return {Op::HostPath, std::move(in), std::move(out)};
}
Vector seg(std::string in, std::string out) {
  return {Op::Segments, std::move(in), std::move(out)};
}
Vector dir(std::string in, std::string out) {
  return {Op::OwningDir, std::move(in), std::move(out)};
}
// The arguments follow the order of a resolve call, kind, path and owner, and are rearranged here
// into member order.
Vector ok(std::string kind, std::string path, std::optional<std::string> owner, std::string out) {
  return {Op::Resolve, std::move(path), std::move(out), false, std::move(kind), std::move(owner)};
}
// Here `expected` carries the error message, and `fails` makes the test read it that way.
Vector fail(std::string kind, std::string path, std::optional<std::string> owner,
            std::string message) {
  return {Op::Resolve, std::move(path), std::move(message),
          true,        std::move(kind), std::move(owner)};
}

// These texts are compared in full with the error's detail, so rewording a message in the resolver
// means changing it here too.
const char* kNotRooted = "Absolute locators require a rooted native path";
const char* kEmpty = "Locator path is missing or empty";
const char* kNoOwner = "Owning .jex file location is required to resolve relative locators";
const char* kNotRelative = "Relative locators cannot contain an absolute path or URI";

// Inserting a row renumbers the tests after it. Some literals are split in two because a hex
// escape takes in every hex digit that follows: in "\x80" directly before "C:/x", the C would
// become part of the escape. The resolve rows also fix an order of checks: a blank path reports
// the empty-path message even when the kind is unknown, as the "other" row shows.
const Vector kVectors[] = {
    // normalize_host_path
    host("  C:\\Users\\ann\\part.step  ", "C:/Users/ann/part.step"),
    host("file:///C:/My%20Files/part.step", "C:/My Files/part.step"),
    host("file://localhost/C:/x/y.step", "C:/x/y.step"),
    host("file://localhost/srv/data/a.pdf", "/srv/data/a.pdf"),
    host("file:///srv/data/a%2Fb.pdf", "/srv/data/a/b.pdf"),
    host("file:/D:/x", "D:/x"),
    host("file:relative/a%20b.png", "relative/a b.png"),
    host("file://server/share/a.png", "server/share/a.png"),
    host("file:////server/share/x", "//server/share/x"),
    host("file://localhostfoo/x", "foo/x"),
    host("FILE:///C:/x", "FILE:/C:/x"),
    host("\\\\server\\share\\dir\\\\a.png", "//server/share/dir/a.png"),
    host("///x", "//x"),
    host("a//b///c", "a/b/c"),
    host("file:///C:/caf%C3%A9.png", "C:/caf\xC3\xA9.png"),
    host("file:///C:/bad%FF.png", "C:/bad%FF.png"),
    host("file:///C:/50%", "C:/50%"),
    host("file:///C:/a%2", "C:/a%2"),
    host("file:///C:/%zz", "C:/%zz"),
    host("file:///C:", "C:"),
    host("file://", ""),
    host("file:", ""),
    host("", ""),
    host("   ", ""),
    host("C:/a/../b", "C:/a/../b"),
    // Unicode white space on both ends: NEL, NBSP, EN QUAD, HAIR SPACE, IDEOGRAPHIC SPACE.
    host("\xC2\x85\xC2\xA0\xE2\x80\x80"
         "C:/x\xE2\x80\x8A\xE3\x80\x80\t",
         "C:/x"),
    // ZERO WIDTH SPACE is not white space and stays.
    host("\xE2\x80\x8B"
         "C:/x",
         "\xE2\x80\x8B"
         "C:/x"),
    // One decoding pass; a decoded NUL keeps the text undecoded.
    host("file:///a%2541", "/a%41"),
    host("file:///a%00b%20c", "/a%00b%20c"),
    // No decoding outside file URIs.
    host("C:/a%20b", "C:/a%20b"),
    // The slash before a drive is found by characters, not bytes.
    host("file:///\xC3\xA9:/x", "\xC3\xA9:/x"),

    // normalize_path_segments
    seg("C:/a/./b/../c/", "C:/a/c"),
    seg("c:", "c:/"),
    seg("C:foo/bar", "C:/foo/bar"),
    seg("/a/../../b", "/b"),
    seg("a/../../b", "../b"),
    seg("../../a", "../../a"),
    seg("//server/share/../x", "//server/share/x"),
    seg("//server/share/a/../..", "//server/share"),
    seg("//server/..", "//server"),
    seg("//", "//"),
    seg("/", "/"),
    seg(".", "."),
    seg("./", ""),
    seg("a/..", ""),
    seg("", ""),
    seg("a/.../b", "a/.../b"),
    seg("x//y", "x/y"),
    seg("a\\..\\b", "a\\..\\b"),

    // get_owning_jex_directory
    dir("C:/docs/plan.jex", "C:/docs"),
    dir("C:/plan.jex", "C:/"),
    dir("/plan.jex", "/"),
    dir("plan.jex", "."),
    dir("C:/docs/", "C:/docs"),
    dir("C:/", "C:"),
    dir("/", ""),
    dir("", ""),
    dir("\\\\server\\share\\plan.jex", "//server/share"),
    dir("file:///C:/My%20Docs/plan.jex", "C:/My Docs"),
    dir(" D:\\work\\a.jex ", "D:/work"),

    // resolve_locator_path
    ok("absolute", "C:\\Users\\a\\..\\b\\m.step", std::nullopt, "C:/Users/b/m.step"),
    ok("absolute", "file:///C:/My%20Files/m.step", std::nullopt, "C:/My Files/m.step"),
    ok("absolute", "\\\\server\\share\\m.step", std::nullopt, "//server/share/m.step"),
    ok("absolute", "/srv/../m.step", std::nullopt, "/m.step"),
    fail("absolute", "models/m.step", std::nullopt, kNotRooted),
    fail("absolute", "C:", std::nullopt, kNotRooted),
    fail("absolute", "ab\xC3\xA9", std::nullopt, kNotRooted),
    fail("absolute", "file:///\xC3\xA9:/x", std::nullopt, kNotRooted),
    fail("Absolute", "C:/m.step", std::nullopt, "Unsupported locator kind: Absolute"),
    fail("absolute", "", std::nullopt, kEmpty),
    fail("relative", "  ", "C:/p/a.jex", kEmpty),
    fail("other", " \xE3\x80\x80 ", std::nullopt, kEmpty),
    ok("relative", "models/m.step", "C:/proj/a.jex", "C:/proj/models/m.step"),
    ok("relative", "../shared/m.step", "C:/proj/sub/a.jex", "C:/proj/shared/m.step"),
    ok("relative", "../../../m.step", "C:/p/a.jex", "C:/m.step"),
    ok("relative", "sub\\m.step", "C:\\p\\a.jex", "C:/p/sub/m.step"),
    ok("relative", "file:sub/m%20x.step", "C:/p/a.jex", "C:/p/sub/m x.step"),
    ok("relative", "a/b:c", "C:/p/a.jex", "C:/p/a/b:c"),
    ok("relative", "m.step", "C:/a.jex", "C:/m.step"),
    ok("relative", "m.step", "a.jex", "m.step"),
    ok("relative", "../../x.step", "a.jex", "../../x.step"),
    ok("relative", "../../m.step", "//server/share/a.jex", "//server/share/m.step"),
    ok("relative", "m.step", "/", "/m.step"),
    fail("relative", "C:/x", "C:/p/a.jex", kNotRelative),
    fail("relative", "/x", "C:/p/a.jex", kNotRelative),
    fail("relative", "ftp://h/x", "C:/p/a.jex", kNotRelative),
    fail("relative", "x", std::nullopt, kNoOwner),
    fail("relative", "x", "  ", kNoOwner),
};

class PathRules : public testing::TestWithParam<Vector> {};

TEST_P(PathRules, GivesTheExactResult) {
  const Vector& v = GetParam();
  switch (v.op) {
    case Op::HostPath:
      // The rows expect trimming, forward slashes and one decoding pass for file URIs, but dot
      // segments stay: "C:/a/../b" comes back unchanged. Escapes that are malformed or don't
      // decode to valid UTF-8 also stay as written, as in "bad%FF.png".
      EXPECT_EQ(normalize_host_path(v.input), v.expected);
      break;
    case Op::Segments:
      // Going up stops at a root but not in a relative path: "/a/../../b" gives "/b", while
      // "a/../../b" gives "../b". For "//server/share" the share belongs to the root. Backslashes
      // are ordinary characters here, so they must be converted beforehand.
      EXPECT_EQ(normalize_path_segments(v.input), v.expected);
      break;
    case Op::OwningDir:
      // A bare file name gives ".", and a file directly under a drive keeps the root slash, so
      // "C:/plan.jex" gives "C:/" rather than "C:".
      EXPECT_EQ(get_owning_jex_directory(v.input), v.expected);
      break;
    case Op::Resolve: {
      std::optional<std::string_view> owner;
      // The view borrows the string held by the test parameter, which outlives the call. An absent
      // owner stays nullopt, distinct from a blank one, though the rows expect the same error for
      // both.
      if (v.owner) owner = *v.owner;
      // For "../../../m.step" owned by "C:/p/a.jex", the directory is "C:/p"; the first step up
      // reaches "C:/", the others stay there, and the result is "C:/m.step".
      auto r = resolve_locator_path(v.kind, v.input, owner);
      if (v.fails) {
        // The assertion has to stop the test before `error()` is read from a result that holds a
        // value. The streamed `*r` is evaluated only when the assertion fails, which is when a
        // value exists.
        ASSERT_FALSE(r) << "resolved to " << *r;
        EXPECT_EQ(r.error().detail(), v.expected);
      } else {
        // The mirror case: `error()` is evaluated only if the resolve failed, and `*r` below is
        // reached only if it succeeded.
        ASSERT_TRUE(r) << r.error().detail();
        EXPECT_EQ(*r, v.expected);
      }
      break;
    }
  }
}

std::string vector_name(const testing::TestParamInfo<Vector>& info) {
  // The enumerator's number is the index, so this list must keep the order of `Op` and grow with
  // it.
  static const char* kOps[] = {"host", "segments", "owning", "resolve"};
  // Test names must be unique and are limited to letters, digits and underscores, so the index is
  // used instead of the input text. The first row becomes "host_0".
  return std::string(kOps[static_cast<int>(info.param.op)]) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Vectors, PathRules, testing::ValuesIn(kVectors), vector_name);

// A crash probe: malformed escapes, stray continuation bytes and other odd text go through
// every path rule without a throw (and, under the sanitizers, without a fault).
TEST(PathRulesCrashProbe, OddTextNeverThrows) {
  // The NUL string is built by count because a literal converted to std::string would end at its
  // first NUL.
  const std::string odd[] = {
      "%",        "%%",    "file:%",       "file:///%F",       "\xFF\xFE/a",
      "\xE2\x80", "a\xC3", "file:///\xC3", "//\xE3\x80\x80//", std::string(3, '\0')};
  for (const auto& s : odd) {
    // The results are discarded: any returned value passes.
    EXPECT_NO_THROW((void)normalize_host_path(s)) << s;
    EXPECT_NO_THROW((void)normalize_path_segments(s)) << s;
    EXPECT_NO_THROW((void)get_owning_jex_directory(s)) << s;
    // An error result passes as well, since only an exception counts as a failure here.
    EXPECT_NO_THROW((void)resolve_locator_path("absolute", s, std::nullopt)) << s;
    // The odd text serves as both locator and owner, so the handling of the owner's path is
    // exercised too whenever the resolver gets that far.
    EXPECT_NO_THROW((void)resolve_locator_path("relative", s, s)) << s;
  }
}

}  // namespace
}  // namespace jex
