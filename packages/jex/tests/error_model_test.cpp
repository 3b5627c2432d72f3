// The library's one error type: the text of each kind, and how the open path reports the
// errors of its steps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>

#include "jex/error.h"

namespace jex {
namespace {

// Builds errors through the JexError factories from fixed codes and messages and checks what the
// accessors give back; no database or file is touched. Three layers are covered: the text of a
// plain kind, the text after db() wraps another error, and the step, OS error and path an error
// may carry. Wrapping depends on what is inside: a bootstrap error keeps its own wording, while
// the other step errors shown read as "sqlite error".
TEST(ErrorModel, EachKindHasItsTextForm) {
  struct Case {
    JexError error;
    JexError::Kind kind;
    std::string text;
  };
  // Most kinds put a prefix before the message, but output_file appends its code: 13 gives
  // "Permission denied (os error 13)".
  const Case cases[] = {
      {JexError::sqlite(SQLITE_CONSTRAINT, "UNIQUE constraint failed: elements.id"),
       JexError::Kind::Sqlite, "sqlite: UNIQUE constraint failed: elements.id"},
      {JexError::io("No such file or directory"), JexError::Kind::Io,
       "io: No such file or directory"},
      {JexError::invalid_data("empty .jex stream"), JexError::Kind::InvalidData,
       "invalid data: empty .jex stream"},
      {JexError::output_file(13, "Permission denied"), JexError::Kind::OutputFile,
       "Permission denied (os error 13)"},
      {JexError::bootstrap("pragma apply failed: x"), JexError::Kind::Bootstrap,
       "bootstrap error: pragma apply failed: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
}

TEST(ErrorModel, OpenPathReportsItsStepsAsDbErrors) {
  const JexError from_check = JexError::db(JexError::bootstrap("unexpected application_id: 7"));
  EXPECT_EQ(from_check.kind(), JexError::Kind::Db);
  EXPECT_EQ(from_check.text(), "db: bootstrap error: unexpected application_id: 7");

  // Alone this error would read "sqlite: unable to open"; inside db() the wording becomes "sqlite
  // error", and the SQLite code survives the wrapping.
  const JexError from_sqlite = JexError::db(JexError::sqlite(SQLITE_CANTOPEN, "unable to open"));
  EXPECT_EQ(from_sqlite.text(), "db: sqlite error: unable to open");
  EXPECT_EQ(from_sqlite.sqlite_code(), SQLITE_CANTOPEN);

  // Reported once: a Db error passed on again keeps its text.
  EXPECT_EQ(JexError::db(from_sqlite).text(), "db: sqlite error: unable to open");
  // An io error loses its "io: " prefix here and takes the same wording as a SQLite one.
  EXPECT_EQ(JexError::db(JexError::io("disk full")).text(), "db: sqlite error: disk full");
}

// A step error names its step of one family only, keeps the kind's text and gives the file
// it concerns to text_with_path() only where the kind shows a path.
TEST(ErrorModel, StepErrorsKeepTheirStepKindAndFile) {
  // A sink failure maps to the io text and keeps its errno. Asking for a step of another family
  // gives an empty optional, not a converted value.
  const JexError sink = JexError::stream(stream::FailureKind::Sink, "disk full", ENOSPC);
  EXPECT_EQ(sink.text(), "io: disk full");
  EXPECT_EQ(sink.os_error(), ENOSPC);
  EXPECT_TRUE(sink.is(stream::FailureKind::Sink));
  EXPECT_FALSE(sink.is(stream::FailureKind::System));
  EXPECT_FALSE(sink.step<OpenStep>().has_value());

  const JexError create = JexError::open_step(OpenStep::CreateWorking, EACCES, "Permission denied",
                                              "/tmp/jex-working-XXXXXX");
  EXPECT_EQ(create.kind(), JexError::Kind::Io);
  EXPECT_EQ(create.step<OpenStep>(), OpenStep::CreateWorking);
  EXPECT_EQ(create.text_with_path(), "io: Permission denied: '/tmp/jex-working-XXXXXX'");

  // The same factory gives kind Sqlite for this step with OS error 0, and the path passed in stays
  // out of the text.
  const JexError refused =
      JexError::open_step(OpenStep::OpenInPlace, 0, "file is not a database", "/d/a.jex");
  EXPECT_EQ(refused.kind(), JexError::Kind::Sqlite);
  EXPECT_EQ(refused.text_with_path(), "sqlite: file is not a database");

  const JexError replace =
      JexError::write_back(WriteBackStep::Replace, EXDEV, "Invalid cross-device link", "/d/x.tmp");
  EXPECT_EQ(replace.step<WriteBackStep>(), WriteBackStep::Replace);
  EXPECT_FALSE(replace.step<stream::FailureKind>().has_value());
  EXPECT_EQ(replace.path(), "/d/x.tmp");

  // The second argument of conversion() sets raised(), which is false when left out.
  EXPECT_FALSE(JexError::conversion("missing field `kind`").raised());
  EXPECT_EQ(JexError::conversion("missing field `kind`").text(),
            "invalid data: missing field `kind`");
  EXPECT_TRUE(JexError::conversion("", true).raised());
}

}  // namespace
}  // namespace jex
