// Local issues, the rename and the diff: argument checks, the create and update rules
// with their status events, the charter title, and the diff's golden results.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "local/diff.h"
#include "local/drawing_store.h"
#include "local/issues.h"
#include "local/local_queries.h"
#include "local/rename.h"
#include "local/run_sql.h"
#include "local_fixtures.h"
#include "output/json_text.h"
#include "output/record_json.h"

namespace plotvane::cli {
namespace {

using namespace testing;

// Counts copies of s, not bytes: repeat("é", 1000) is 1000 characters but 2000 bytes in UTF-8,
// which is how the limit tests tell a limit on characters from one on bytes. An n of zero or less
// gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The rows call the validator alone, without a drawing. A blank title is refused even beside a
// valid status, a reason by itself is no update, and a reason of spaces counts as a missing one.
// The length of the reason is checked for "closed" as well as for "dismissed", so a caller cannot
// pass an overlong reason by choosing another status.
TEST(LocalIssueChecks, RefuseBadTitlesStatusesAndReasonsInOrder) {
  using O = std::optional<std::string>;
  // The three options stand in the order in which IssueUpdateRequest is filled below; nullopt is
  // an option that was not given, which is different from an empty or blank text.
  struct Row {
    O title, status, reason;
    std::string error;  // empty: accepted
  } rows[] = {
      {repeat("é", 1000), std::nullopt, std::nullopt, ""},
      {repeat("a", 1001), std::nullopt, std::nullopt,
       "Issue title must contain 1\u20131000 characters"},
      {" \t\u3000", "open", std::nullopt, "Issue title must contain 1\u20131000 characters"},
      {std::nullopt, std::nullopt, "why", "Provide --title or --status"},
      {std::nullopt, "Closed", std::nullopt, "Issue status must be open, closed, or dismissed"},
      {std::nullopt, "dismissed", std::nullopt, "Dismissing an issue requires --reason"},
      {std::nullopt, "dismissed", "   ", "Dismissing an issue requires --reason"},
      {std::nullopt, "dismissed", repeat("r", 20001), "Dismissal reason exceeds 20000 characters"},
      {std::nullopt, "closed", repeat("r", 20001), "Dismissal reason exceeds 20000 characters"},
      {std::nullopt, "dismissed", repeat("r", 20000), ""},
      {std::nullopt, "closed", "a reason alone is fine", ""},
  };
  for (const auto& row : rows) {
    auto r = validate_issue_update(IssueUpdateRequest{row.title, row.status, row.reason});
    if (row.error.empty()) {
      // gtest builds the streamed text only when the check fails, so error() is never called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().display();
    } else {
      // ASSERT, because the next two lines read error(), which must not be touched on a result
      // that holds a value.
      ASSERT_FALSE(r.has_value()) << row.error;
      EXPECT_EQ(r.error().display(), "Invalid arguments: " + row.error);
      EXPECT_EQ(r.error().exit_code(), 4);
    }
  }
  // Spaces alone count as no title, while padding around real text passes. The check does not
  // change the text: the create test below gets " Leak " back with its spaces.
  EXPECT_FALSE(validate_issue_title("   ").has_value());
  EXPECT_TRUE(validate_issue_title(" padded ").has_value());
}

// Gives each test its own drawing with a live issue 'a' (number 1) and a deleted issue 'gone'
// (number 3). Issue 'a' has a live message and a deleted one. The deleted rows hold the highest
// number and the highest sort orders, so code that skipped them when choosing the next value would
// give other results than the tests expect.
class LocalIssuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder();
    plain_ = make_drawing(dir_ / "d.jex", R"sql(
      INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at,deleted_at,sort_order)
        VALUES('a',1,'First','open','u',1,1,NULL,1),('gone',3,'Deleted','open','u',1,1,5,3);
      INSERT INTO jex_issue_messages(id,issue_id,author_identifier,author_name,content,created_at,deleted_at,sort_order)
        VALUES('m1','a','u','User','hello',1,NULL,0),('m2','a','u',NULL,'removed',1,9,4);
    )sql");
  }
  // Opens with the lock, as the tests write through this store, and hands ownership to the caller.
  // EXPECT is used because gtest's fatal checks work only in functions that return void.
  LocalDrawingStore open() {
    auto s = open_local_drawing_locked(plain_.string());
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // Returns the texts of an issue's messages by sort_order, deleted ones included, since the query
  // has no condition on deleted_at. The texts travel as one string joined with '|', so a message
  // used with this helper must not contain that character.
  std::vector<std::string> contents(LocalDrawingStore& store, const std::string& issue) {
    auto r = run_local_sql_query(
        store, fmt::format("SELECT group_concat(content, '|') AS c FROM (SELECT content FROM "
                           "jex_issue_messages WHERE issue_id = '{}' ORDER BY sort_order)",
                           issue));
    std::vector<std::string> out;
    // group_concat over no rows is NULL, not a text, so an issue without messages gives an empty
    // list. A failed query gives the same.
    if (r && r->rows[0]["c"].is_string()) {
      std::string all = r->rows[0]["c"];
      std::size_t start = 0;
      // For "hello|removed" the first turn finds p = 5, pushes "hello" and moves start to 6; the
      // next search finds nothing, and the rest is pushed after the loop.
      for (std::size_t p; (p = all.find('|', start)) != std::string::npos; start = p + 1) {
        out.push_back(all.substr(start, p - start));
      }
      out.push_back(all.substr(start));
    }
    return out;
  }
  fs::path dir_, plain_;
};

// The next number is one past the highest in the table, deleted or not: 'gone' holds 3, so the
// first new issue gets 4. Only empty content means no message; two spaces are content and are
// stored as they are.
TEST_F(LocalIssuesTest, CreateNumbersPastDeletedIssuesAndAddsAFirstMessageOnlyForContent) {
  auto store = open();
  auto created = create_local_issue(store, " Leak ", std::string("  "));
  ASSERT_TRUE(created.has_value()) << created.error().display();
  EXPECT_EQ(created->local_id, 4);
  EXPECT_EQ(created->title, " Leak ");
  EXPECT_EQ(created->status, "open");
  EXPECT_EQ(created->author_id, "local");
  // Equality can be relied on only when a single reading of the clock fills both columns.
  EXPECT_EQ(created->created_at, created->updated_at);
  EXPECT_EQ(created->id.size(), 32u);
  // Must stop the test on a mismatch, since the next lines index messages[0].
  ASSERT_EQ(created->messages.size(), 1u);
  EXPECT_EQ(created->messages[0].author_name, "Local user");
  EXPECT_EQ(created->messages[0].content, "  ");
  // The sort orders are read with SQL because the returned record does not carry them. The issue
  // gets 4, one past the 3 of the deleted issue, and the first message of an issue starts at 0.
  auto sort = run_local_sql_query(
      store, fmt::format("SELECT i.sort_order AS i, m.sort_order AS m FROM jex_issues i "
                         "JOIN jex_issue_messages m ON m.issue_id = i.id WHERE i.id = '{}'",
                         created->id));
  ASSERT_TRUE(sort.has_value());
  EXPECT_EQ(sort->rows[0].dump(), R"({"i":4,"m":0})");

  auto bare = create_local_issue(store, "No content", std::string(""));
  ASSERT_TRUE(bare.has_value());
  // Follows the 4 of the issue created above in the same store.
  EXPECT_EQ(bare->local_id, 5);
  EXPECT_TRUE(bare->messages.empty());
  // Created in field order, updated as a generic value.
  EXPECT_TRUE(json_text(record_json(*bare), JsonLayout::Compact).starts_with(R"({"id":")"));
  // The generic form begins with author_id, the key that sorts first, while the form in field
  // order begins with id.
  EXPECT_TRUE(json_text(record_generic(*bare), JsonLayout::Compact)
                  .starts_with(R"({"author_id":"local",)"));
}

// The steps run on one issue, and each starts from the state the one before it left, so they
// cannot be reordered or removed singly. An event is appended when the status changes, or when a
// dismissed issue gets another reason; repeating the current state appends nothing.
TEST_F(LocalIssuesTest, UpdatesAppendStatusEventsExactlyWhenTheStatusOrDismissalChanges) {
  auto store = open();
  using O = std::optional<std::string>;
  // A reason sent with "closed" is not stored. "  dup  " is stored trimmed, so sending "dup" next
  // is no change and brings no event. "other" without a status replaces the reason of the
  // dismissed issue and gives a dismissed:dismissed event. Reopening leaves the stored reason in
  // place.
  struct Step {
    O title, status, reason;
    std::string status_after;
    O reason_after;
    O new_event;  // content of the appended message, if any
  } steps[] = {
      {std::nullopt, "closed", "ignored", "closed", std::nullopt,
       "<!-- plotvane-issue-status-event:v1:open:closed -->\nClosed"},
      {std::nullopt, "closed", std::nullopt, "closed", std::nullopt, std::nullopt},
      {std::nullopt, "dismissed", "  dup  ", "dismissed", "dup",
       "<!-- plotvane-issue-status-event:v1:closed:dismissed -->\nDismissed\n\ndup"},
      {std::nullopt, "dismissed", "dup", "dismissed", "dup", std::nullopt},
      {"Retitled", std::nullopt, "other", "dismissed", "other",
       "<!-- plotvane-issue-status-event:v1:dismissed:dismissed -->\nDismissed\n\nother"},
      {std::nullopt, "open", std::nullopt, "open", "other",
       "<!-- plotvane-issue-status-event:v1:dismissed:open -->\nReopened"},
  };
  // The texts SetUp stored. Events are expected after "removed", whose sort order is 4, so
  // appending has to count the deleted message too.
  std::vector<std::string> expected = {"hello", "removed"};
  std::int64_t last_update = 1;
  for (const auto& step : steps) {
    auto updated = update_local_issue_status(
        store, "a", IssueUpdateRequest{step.title, step.status, step.reason});
    ASSERT_TRUE(updated.has_value()) << updated.error().display();
    EXPECT_EQ(updated->status, step.status_after);
    EXPECT_EQ(updated->dismissed_reason, step.reason_after);
    // Not strictly greater: two updates may fall on the same clock value, but time must not run
    // backwards.
    EXPECT_GE(updated->updated_at, last_update);
    last_update = updated->updated_at;
    // The whole list is compared after every step, so a surplus event or a changed older message
    // fails at the step that caused it.
    if (step.new_event) expected.push_back(*step.new_event);
    EXPECT_EQ(contents(store, "a"), expected);
  }
  auto now = list_local_issues(store, std::nullopt);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->front().title, "Retitled");
  // Two seeded texts and four events make six, so five are expected here.
  EXPECT_EQ(now->front().messages.size(), expected.size() - 1);  // the deleted one stays hidden
}

// "1" is the number of issue 'a' and "#1" the form the diff prints; neither is an id. "gone"
// exists but is deleted, and "A" differs from the real id only in case. All four get the same
// answer, with the id quoted as it was given.
TEST_F(LocalIssuesTest, UpdateFindsIssuesByTheirIdTextOnly) {
  auto store = open();
  const std::string before = read_bytes(plain_);
  for (const char* id : {"1", "#1", "gone", "A"}) {
    auto r = update_local_issue_status(store, id,
                                       IssueUpdateRequest{std::nullopt, "closed", std::nullopt});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), fmt::format("Not found: Issue '{}' not found", id));
  }
  // Refused updates must leave the file as it was, byte for byte. Comparing inside EXPECT_TRUE
  // keeps gtest from printing two binary files on a mismatch.
  EXPECT_TRUE(read_bytes(plain_) == before);
}

// Listing reads every issue and fails on one it cannot read, while an update depends only on the
// issue it names.
TEST_F(LocalIssuesTest, ListingFiltersByExactStatusAndAnotherIssuesBadRowDoesNotFailAChange) {
  auto store = open();
  auto open_issues = list_local_issues(store, std::string("open"));
  ASSERT_TRUE(open_issues.has_value());
  // Only 'a': the issue 'gone' is also "open" but deleted.
  EXPECT_EQ(open_issues->size(), 1u);
  // A status in another case is no error; it simply matches nothing.
  EXPECT_TRUE(list_local_issues(store, std::string("Open"))->empty());
  // SQLite keeps a text that is not a number as text, so the row can be stored although its
  // creation time cannot be read back as one.
  exec_sql(plain_,
           "INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at) "
           "VALUES('bad',7,'Bad','open','u','not a number',1);");
  EXPECT_FALSE(list_local_issues(store, std::nullopt).has_value());
  auto changed = update_local_issue_status(
      store, "a", IssueUpdateRequest{std::nullopt, "closed", std::nullopt});
  EXPECT_TRUE(changed.has_value()) << changed.error().display();
}

// Runs on a gzip copy, so an accepted rename has to write the compressed file back. The first name
// is 512 characters, or 1024 bytes, once its padding is trimmed; the two refused names after it
// must leave that one in place.
TEST_F(LocalIssuesTest, RenameTrimsChecksScalarsAndCreatesTheCharterRow) {
  const fs::path gz = gzip_drawing(plain_, dir_ / "g.jex");
  struct Row {
    std::string name;
    std::string error;
  } rows[] = {
      {"  " + repeat("ü", 512) + "  ", ""},
      {repeat("ü", 513), "Invalid arguments: Drawing name cannot exceed 512 characters"},
      {" \n ", "Invalid arguments: Drawing name cannot be empty"},
  };
  for (const auto& row : rows) {
    // Taken anew for each row, because the accepted rename changes the file.
    const std::string before = read_bytes(gz);
    // The store lives for one turn of the loop, so each row starts from what is on disk.
    auto store = open_local_drawing_locked(gz.string());
    ASSERT_TRUE(store.has_value());
    auto r = rename_local_drawing(*store, row.name);
    if (row.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), row.error);
      EXPECT_TRUE(read_bytes(gz) == before);
    }
  }
  auto store = open_local_drawing(gz.string());
  ASSERT_TRUE(store.has_value());
  auto charter = read_local_charter(*store);
  ASSERT_TRUE(charter.has_value());
  EXPECT_EQ(charter->title, repeat("ü", 512));
  // No statement here sets a phase: the drawing had no charter row, and the rename created one
  // with this value.
  EXPECT_EQ(charter->phase, "intent");
}

// Builds two drawings from the same rows and then changes the second. The door is left alone in
// both, so it must not appear in any diff.
class LocalDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder();
    const std::string common = R"sql(
      INSERT INTO jex_charter_requirements(id,statement,must,sort_order) VALUES('req','Walls stand',1,0);
      INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at)
        VALUES('i7',7,'Crack','open','u',0,0);
      INSERT INTO elements(id,element_type,label,x,y,width,height,z_index)
        VALUES('wall','rectangle','Wall',10,20,100,50,1),('door','door','Door',0,0,1,2,2),
              ('typed','text','T',0,0,1,1,3),('old','text','Old',0,0,1,1,4);
    )sql";
    a_ = make_drawing(dir_ / "a.jex", common);
    // A soft delete has to read as a removal, a change of type alone as a modification, and a
    // changed must flag as a move from MUST to SHOULD.
    b_ = make_drawing(dir_ / "b.jex", common + R"sql(
      UPDATE elements SET x = 10.5 WHERE id = 'wall';
      UPDATE elements SET element_type = 'rectangle', layer_id = NULL WHERE id = 'typed';
      UPDATE elements SET is_deleted = 1 WHERE id = 'old';
      INSERT INTO elements(id,element_type,x,y,width,height,z_index) VALUES('new','line',0,0,1,1,5);
      UPDATE jex_charter_requirements SET must = 0;
      UPDATE jex_issues SET status = 'closed';
      INSERT INTO jex_issues(id,local_id,title,status,author_id,created_at,updated_at)
        VALUES('i8',8,'New issue','open','u',0,0);
    )sql");
  }
  fs::path dir_, a_, b_;
};

TEST_F(LocalDiffTest, ReportsAddedRemovedAndEveryElementWithAStoredValueChanged) {
  // One side is plain and the other gzipped, so the compressed form must not show as a difference.
  auto diff = diff_local_drawings(a_.string(), gzip_drawing(b_, dir_ / "b.gz.jex").string());
  ASSERT_TRUE(diff.has_value()) << diff.error().display();
  // Doubled braces are fmt's escape for one brace. Entries come in id order, so "new" precedes
  // "wall". Only modified elements show their box, and issues are named by number, "#7", not by
  // id. The element 'new' has an empty label, hence the leading space in " (line)"; the next test
  // shows that a NULL label prints differently. The changed requirement appears in its list but
  // not in the stats.
  EXPECT_EQ(
      json_text(record_json(*diff), JsonLayout::Compact),
      fmt::format(
          R"j({{"target_a":"{}","target_b":"{}","elements_diff":[)j"
          R"j({{"id":"new","status":"added","after":" (line)"}},)j"
          R"j({{"id":"old","status":"removed","before":"Old (text)"}},)j"
          R"j({{"id":"typed","status":"modified","before":"T (text) [0,0,1,1]","after":"T (rectangle) [0,0,1,1]"}},)j"
          R"j({{"id":"wall","status":"modified","before":"Wall (rectangle) [10,20,100,50]","after":"Wall (rectangle) [10.5,20,100,50]"}}],)j"
          R"j("charter_requirements_diff":[{{"id":"req","status":"modified","before":"[MUST] Walls stand","after":"[SHOULD] Walls stand"}}],)j"
          R"j("issues_diff":[{{"id":"#7","status":"modified","before":"[open] Crack","after":"[closed] Crack"}},)j"
          R"j({{"id":"#8","status":"added","after":"[open] New issue"}}],)j"
          R"("stats":{{"elements_added":1,"elements_removed":1,"elements_modified":2,"issues_added":1,"issues_removed":0}}}})",
          a_.string(), (dir_ / "b.gz.jex").string()));
  EXPECT_TRUE(leftovers(dir_ / "tmp", "plotvane_local_").empty());
}

// The first half opens one file as both sides, which must work and give three empty lists.
TEST_F(LocalDiffTest, SameDrawingTwiceIsEmptyAndALabelTurnedNullShowsADash) {
  auto same = diff_local_drawings(a_.string(), a_.string());
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->elements_diff.empty());
  EXPECT_TRUE(same->charter_requirements_diff.empty());
  EXPECT_TRUE(same->issues_diff.empty());

  // A loose copy lets a label be NULL; its missing charter tables drop only that list.
  const fs::path loose = dir_ / "loose.jex";
  // Only the wall is stored, in the same place and size as in the first drawing, and the issues
  // table stays empty. The other elements and the issue therefore count as removed.
  exec_sql(loose, R"sql(
    CREATE TABLE elements (id TEXT, element_type TEXT, label TEXT, description TEXT, x REAL, y REAL,
      width REAL, height REAL, layer_id TEXT, frame_id TEXT, is_visible INTEGER, locked INTEGER,
      is_deleted INTEGER, z_index REAL);
    CREATE TABLE element_model (element_id TEXT, model_type TEXT, code TEXT, thumbnail BLOB);
    CREATE TABLE jex_issues (id TEXT, local_id INTEGER, title TEXT, status TEXT, dismissed_reason TEXT,
      author_id TEXT, created_at INTEGER, updated_at INTEGER, deleted_at INTEGER);
    CREATE TABLE jex_issue_messages (id TEXT, issue_id TEXT, author_name TEXT, content TEXT,
      created_at INTEGER, deleted_at INTEGER, sort_order INTEGER);
    INSERT INTO elements VALUES('wall','rectangle',NULL,NULL,10,20,100,50,NULL,NULL,1,0,0,1);
  )sql");
  auto diff = diff_local_drawings(a_.string(), loose.string());
  ASSERT_TRUE(diff.has_value()) << diff.error().display();
  EXPECT_TRUE(diff->charter_requirements_diff.empty());
  // Without this flag the loop would pass silently if the wall were missing from the diff.
  bool seen = false;
  for (const auto& e : diff->elements_diff) {
    if (e.id != "wall") continue;
    seen = true;
    EXPECT_EQ(e.status, "modified");
    EXPECT_EQ(e.after, "- (rectangle) [10,20,100,50]");
  }
  EXPECT_TRUE(seen);
  // The issue 'i7' exists only in the first drawing.
  EXPECT_EQ(diff->stats.issues_removed, 1u);
}

}  // namespace
}  // namespace plotvane::cli
