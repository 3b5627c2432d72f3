// The write-back under failing system calls: each open, read, write, fsync, chmod and rename it
// makes fails in turn, and every failure keeps the document and leaves no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "jex/document.h"
#include "plotvane/platform/testing/faults.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using plotvane::platform::testing::Call;
using plotvane::platform::testing::Faults;

TEST(WriteBackFaults, EveryFailedCallKeepsTheDocumentAndLeavesNoTemporaryFile) {
  test::ScratchDir dir("write-back-faults");
  const auto working = dir.path() / "working.sqlite";
  {
    sqlite3* db = test::open_raw(working);
    test::exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(100000));");
    sqlite3_close(db);
  }
  const auto document = dir.path() / "doc.jex";
  const test::Bytes old = test::gzip_bytes(test::to_bytes("old"));
  struct Case {
    Call kind;
    std::vector<WriteBackStep> steps;  // where a failure of this kind may come out
  } cases[] = {
      {Call::open,
       {WriteBackStep::ReadWorking, WriteBackStep::CreateOutput, WriteBackStep::Compress}},
      {Call::read, {WriteBackStep::Compress}},
      {Call::write, {WriteBackStep::Compress}},
      {Call::fsync, {WriteBackStep::Flush}},
      {Call::chmod, {WriteBackStep::CreateOutput, WriteBackStep::SetMode}},
      {Call::rename, {WriteBackStep::Replace}},
  };
  for (const Case& c : cases) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " #" << n);
      test::write_bytes(document, old);
      Result<void> written;
      long failed = 0;
      {
        Faults faults;
        faults.fail(c.kind, n, EIO);
        written = write_back_working_file(working, document);
        failed = faults.failures(c.kind);
      }
      EXPECT_EQ(dir.entries(), (std::set<std::string>{"doc.jex", "working.sqlite"}));
      // A failure after the rename (the folder's sync) does not undo the write-back.
      if (written) {
        EXPECT_EQ(test::gunzip_bytes(test::read_bytes(document)), test::read_bytes(working));
        if (failed != 0) continue;
        EXPECT_GT(n, 1);  // the write-back made at least one call of this kind
        break;
      }
      const auto step = written.error().step<WriteBackStep>();
      ASSERT_TRUE(step.has_value());
      EXPECT_NE(std::find(c.steps.begin(), c.steps.end(), *step), c.steps.end())
          << static_cast<int>(*step) << " " << written.error().text();
      EXPECT_EQ(written.error().os_error(), EIO);
      EXPECT_EQ(test::read_bytes(document), old);
      ASSERT_LT(n, 1000);
    }
  }
}

}  // namespace
}  // namespace jex
