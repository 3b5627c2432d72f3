// Waiting for service jobs against the fake service with millisecond constants, and
// reading settled SQL and Python job records.
#include "remote/job_polling.h"

#include <gtest/gtest.h>

#include "remote/remote_messages.h"
#include "support/fake_service.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// Gives each test its own service, progress log and short timings. The progress callback captures
// this, so polling must not be used after the fixture is gone.
struct PollingFixture : ::testing::Test {
  FakeService service;
  std::vector<std::string> progress;
  JobPolling polling;

  PollingFixture() {
    // A deadline of 400 ms with pauses of 5 ms leaves room for many polls, yet a test that runs
    // into the deadline still ends quickly.
    polling.deadline = std::chrono::milliseconds(400);
    polling.pause = std::chrono::milliseconds(5);
    polling.progress = [this](std::string_view line) { progress.emplace_back(line); };
  }

  ApiClient client() { return *ApiClient::create(service.base_url(), "tok"); }
};

TEST_F(PollingFixture, ReturnsASettledSubmitAnswerAtOnce) {
  auto api = client();
  // A final status, no status at all and an answer that is not an object all count as settled.
  // Each comes back unchanged, with no poll and no progress line.
  for (const json& answer :
       {json{{"status", "done"}, {"jobId", "j"}}, json{{"jobId", "j"}}, json("text")}) {
    auto record = wait_for_job(api, answer, polling);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, answer);
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(PollingFixture, SettlesAfterSomePollsAndSendsTheWaitEachTime) {
  // Both running and applying keep the wait going, as queued does in the submit answer; done ends
  // it on the third poll.
  service.api("jobs/get",
              std::vector<ScriptedReply>{ScriptedReply::json(200, {{"status", "running"}}),
                                         ScriptedReply::json(200, {{"status", "applying"}}),
                                         ScriptedReply::json(200, {{"status", "done"}, {"n", 3}})});
  auto api = client();
  auto record = wait_for_job(api, {{"status", "queued"}, {"jobId", "job-7"}}, polling);
  ASSERT_TRUE(record);
  // The record is the last poll's reply as it stands. Nothing is merged in from the submit answer,
  // so jobId is absent here.
  EXPECT_EQ(*record, json({{"status", "done"}, {"n", 3}}));
  const auto polls = service.requests_to("/api/cli/v1/jobs/get");
  ASSERT_EQ(polls.size(), 3u);
  // The requested wait stays at 3000 ms in each poll, although the whole deadline here is 400 ms;
  // it is not shortened to the time left.
  for (const auto& poll : polls)
    EXPECT_EQ(poll.body, R"({"jobId":"job-7","waitForCompletionMs":3000})");
  // The job is announced once, not once per poll.
  EXPECT_EQ(progress, std::vector<std::string>{"Plotvane job job-7"});
}

TEST_F(PollingFixture, TimesOutNamingTheLastPendingStatus) {
  // The last scripted reply repeats, so the job stays at applying until the deadline. The message
  // must name that newest status and not the queued of the submit answer.
  service.api("jobs/get",
              std::vector<ScriptedReply>{ScriptedReply::json(200, {{"status", "running"}}),
                                         ScriptedReply::json(200, {{"status", "applying"}})});
  auto api = client();
  auto record = wait_for_job(api, {{"status", "queued"}, {"jobId", "j1"}}, polling);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind(), CliError::Kind::General);
  EXPECT_EQ(record.error().message(),
            "Job j1 was last applying. Resume with plotvane check-job j1.");
}

TEST_F(PollingFixture, CutsAPollThatOutlastsTheDeadline) {
  // The reply would settle the job, but it comes after 900 ms, well past the 400 ms deadline.
  service.api("jobs/get", ScriptedReply{.status = 200,
                                        .body = R"({"status":"done"})",
                                        .delay = std::chrono::milliseconds(900)});
  auto api = client();
  const auto start = std::chrono::steady_clock::now();
  auto record = wait_for_job(api, {{"status", "running"}, {"jobId", "j2"}}, polling);
  ASSERT_FALSE(record);
  // No poll was answered in time, so the last known status is the running from the submit answer.
  EXPECT_EQ(record.error().message(),
            "Job j2 was last running. Resume with plotvane check-job j2.");
  // The bound lies between the 400 ms deadline and the 900 ms reply. Ending below it shows that
  // the request in flight was cut, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
}

TEST_F(PollingFixture, EndsOnAuthenticationAndInvalidArgumentsButPollsOnThroughOtherErrors) {
  auto api = client();
  // A refused sign-in will not improve by polling, so it ends the wait after one request, with the
  // authentication exit code 2.
  service.api("jobs/get", ScriptedReply::json(401, json::object()));
  auto unauthorized = wait_for_job(api, {{"status", "queued"}, {"jobId", "a"}}, polling);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().exit_code(), 2);
  EXPECT_EQ(service.requests().size(), 1u);

  // A 422 also ends the wait, this time with exit code 4 for invalid arguments.
  service.api("jobs/get", ScriptedReply::json(422, {{"error", "bad id"}}));
  auto invalid = wait_for_job(api, {{"status", "queued"}, {"jobId", "b"}}, polling);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().exit_code(), 4);

  // The two failed waits above left requests in the log, which would spoil the count of three
  // below.
  service.clear_requests();
  // A server error and a 404 with a body that is not JSON are both passed over. The third reply
  // has status failed, which settles the job: the wait itself succeeds and hands over the record,
  // leaving the caller to judge the failure.
  service.api("jobs/get",
              std::vector<ScriptedReply>{ScriptedReply::json(500, json::object()),
                                         ScriptedReply{.status = 404, .body = "<html>"},
                                         ScriptedReply::json(200, {{"status", "failed"}})});
  auto settled = wait_for_job(api, {{"status", "queued"}, {"jobId", "c"}}, polling);
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["status"], "failed");
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(PollingFixture, KeepsPollingThroughServerErrorsUntilTheDeadline) {
  // One scripted reply answers all polls, so no status ever arrives and the timeout message falls
  // back to the queued of the submit answer.
  service.api("jobs/get", ScriptedReply::json(500, json::object()));
  auto api = client();
  auto record = wait_for_job(api, {{"status", "queued"}, {"jobId", "z"}}, polling);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message(), "Job z was last queued. Resume with plotvane check-job z.");
  EXPECT_GT(service.requests().size(), 2u);
}

TEST_F(PollingFixture, RefusesAPendingAnswerWithoutJobIdBeforeWritingAnything) {
  auto api = client();
  // A pending answer must carry a string jobId, since that is what the polls send. Both an absent
  // id and the number 5 are refused before the progress line and before any request.
  for (const json& answer :
       {json{{"status", "queued"}}, json{{"status", "queued"}, {"jobId", 5}}}) {
    auto record = wait_for_job(api, answer, polling);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), "Missing sandbox job ID");
    EXPECT_EQ(record.error().exit_code(), 1);
  }
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(service.requests().empty());
}

// Wraps the text as the one stdout event of a finished job, the place where the SQL parser looks
// for the marked result.
json stdout_record(const std::string& text) {
  return {{"status", "done"}, {"events", json::array({{{"type", "stdout"}, {"content", text}}})}};
}

TEST(SqlJobOutput, ReadsTheMarkedResultAndChecksWhatFollowsAScalar) {
  const std::string marker(kSqlResultMarker);
  struct Case {
    std::string out;
    std::optional<std::string> result;  // nullopt: a JSON error
  };
  // Text before the first marker is dropped, and a later marker is ignored. After an object
  // anything may follow, but after a scalar the next character matters: "1\n" and "true}" pass
  // while "1abc" and "nullx" are errors. Blank or scalar payloads have no rows and give null with
  // a count of 0. The truncated key survives as the boolean true, not as "yes".
  const std::vector<Case> cases = {
      {"log line\n" + marker + R"({"rows":[{"a":1}]})" + "\ntrailing",
       R"({"rows":[{"a":1}],"rows_count":1})"},
      {marker + "   \n", R"({"rows":null,"rows_count":0})"},
      {marker, R"({"rows":null,"rows_count":0})"},
      {marker + "1abc", std::nullopt},
      {marker + "1\n", R"({"rows":null,"rows_count":0})"},
      {marker + "true}", R"({"rows":null,"rows_count":0})"},
      {marker + "nullx", std::nullopt},
      {marker + R"({"rows":[1,2],"truncated":true}garbage)",
       R"({"rows":[1,2],"rows_count":2,"truncated":true})"},
      {marker + R"({"rows":[1],"truncated":"yes"})", R"({"rows":[1],"rows_count":1})"},
      {marker + R"({"rows":[)", std::nullopt},
      {"first " + marker + R"({"rows":[]})" + marker + R"({"rows":[1]})",
       R"({"rows":[],"rows_count":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto result = parse_sql_job_output(stdout_record(c.out), false);
    // Output that cannot be parsed is a JSON error with exit code 1, unlike a failed SQL job,
    // which gives invalid arguments and exit code 4.
    if (!c.result) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), CliError::Kind::Json);
      EXPECT_EQ(result.error().exit_code(), 1);
      continue;
    }
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->dump(), *c.result);
  }
}

TEST(SqlJobOutput, ReportsFailuresAsInvalidArguments) {
  struct Case {
    json record;
    std::string text;
  };
  // The message comes from the record's own error, or from the error inside result, and otherwise
  // is the general text. In the last case success false makes the job a failure although its
  // status is done and rows are present.
  const std::vector<Case> cases = {
      {{{"status", "failed"}}, "SQL execution failed"},
      {{{"status", "expired"}, {"error", "too slow"}}, "too slow"},
      {{{"status", "cancelled"}, {"result", {{"error", "stopped"}}}}, "stopped"},
      {{{"status", "done"}, {"result", {{"success", false}, {"rows", json::array()}}}},
       "SQL execution failed"},
  };
  for (const auto& c : cases) {
    auto result = parse_sql_job_output(c.record, false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::InvalidArgs);
    EXPECT_EQ(result.error().exit_code(), 4);
    EXPECT_EQ(result.error().message(), c.text);
  }
  // A job that is done but carries no payload in any known place is an error, not an empty result.
  auto empty = parse_sql_job_output({{"status", "done"}}, false);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "SQL job completed without a result");
}

TEST(SqlJobOutput, TakesThePayloadInItsOrderAndTheFirstNonNegativeChangeCount) {
  // Rows in result win over a marked result on stdout, so the outcome is the single row 1 and not
  // the three printed ones.
  const json result_rows = {
      {"status", "done"},
      {"result", {{"rows", json::array({1})}}},
      {"events",
       json::array({{{"type", "stdout"},
                     {"content", std::string(kSqlResultMarker) + R"({"rows":[1,2,3]})"}}})}};
  EXPECT_EQ(parse_sql_job_output(result_rows, false)->dump(), R"({"rows":[1],"rows_count":1})");
  // With neither result nor events, the rows are read from the record itself.
  const json top_level = {{"status", "done"}, {"rows", json::array({7, 8})}};
  EXPECT_EQ(parse_sql_job_output(top_level, false)->dump(), R"({"rows":[7,8],"rows_count":2})");
  // The second argument selects the change-count output. The counts are tried in the order
  // changes, changeCount, change_count: -3 is negative and skipped, 4 is taken, and 9 is not
  // reached.
  const json changes = {{"result", {{"changes", -3}, {"changeCount", 4}, {"change_count", 9}}}};
  EXPECT_EQ(parse_sql_job_output(changes, true)->dump(), R"({"change_count":4,"mutated":true})");
  // A negative fraction and a number held in a string are both unusable, so the count falls back
  // to 0 and the statement is still reported as a mutation.
  const json none = {{"result", {{"changes", -1.5}, {"changeCount", "4"}}}};
  EXPECT_EQ(parse_sql_job_output(none, true)->dump(), R"({"change_count":0,"mutated":true})");
}

TEST(PythonJobOutput, JoinsEventContentsPerStreamPreferringTopLevelEvents) {
  // Contents join in event order with nothing between them. The content 5 is skipped because it is
  // not a string, preview goes to neither stream, and error events join stderr, giving "e1e2".
  const json record = {
      {"events", json::array({{{"type", "stdout"}, {"content", "a"}},
                              {{"type", "stderr"}, {"content", "e1"}},
                              {{"type", "stdout"}, {"content", 5}},
                              {{"type", "preview"}, {"content", "p"}},
                              {{"type", "error"}, {"content", "e2"}},
                              {{"type", "stdout"}, {"content", "b"}}})},
      {"result", {{"output", json::array({{{"type", "stdout"}, {"content", "ignored"}}})}}}};
  const auto streams = parse_python_job_output(record);
  EXPECT_EQ(streams.stdout_text, "ab");
  EXPECT_EQ(streams.stderr_text, "e1e2");
  // An events array that is present wins even when empty, so the x in result.output is not used.
  // That output is read when events is missing, as in the next record.
  const json empty_events = {
      {"events", json::array()},
      {"result", {{"output", json::array({{{"type", "stdout"}, {"content", "x"}}})}}}};
  EXPECT_EQ(parse_python_job_output(empty_events).stdout_text, "");
  const json result_output = {
      {"result", {{"output", json::array({{{"type", "stdout"}, {"content", "x"}}})}}}};
  EXPECT_EQ(parse_python_job_output(result_output).stdout_text, "x");
}

}  // namespace
}  // namespace plotvane::cli
