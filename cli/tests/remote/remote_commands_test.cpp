// The remote arms as users run them: the built binary against the fake service, in
// JSON, raw and human mode, checking what went over the wire and what was printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "output/json_text.h"
#include "output/printers.h"
#include "support/fake_service.h"
#include "support/gzip_fixture.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::RemoteCli;
using testing::RemoteRun;
using testing::ScriptedReply;
using testing::StdinKind;

// Human is the mode without a flag; the other two match --json and --raw.
enum class Mode { Json, Raw, Human };

struct RemoteCommands : ::testing::Test {
  FakeService service;
  RemoteCli cli;

  // Puts the service address, a token and the mode flag ahead of the command. Tests that need a
  // run without a token call cli.run directly instead.
  RemoteRun run(Mode mode, std::vector<std::string> args, StdinKind stdin_kind = StdinKind::Closed,
                const std::string& input = {}) {
    std::vector<std::string> full = {"--api-url", service.base_url(), "--token", "tok"};
    if (mode == Mode::Json) full.push_back("--json");
    if (mode == Mode::Raw) full.push_back("--raw");
    full.insert(full.end(), args.begin(), args.end());
    return cli.run(full, {}, stdin_kind, input);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = cli.home() / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the tool is started.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

// Builds the expected stdout with the program's own printers, so a comparison shows which format a
// command chose and not whether the format itself is right. Raw mode prints a string without
// quotes, and compact_human marks the commands whose human output stays on one line.
std::string printed(Mode mode, const json& value, bool compact_human = false) {
  switch (mode) {
    case Mode::Json:
      return success_envelope_text(value) + "\n";
    case Mode::Raw:
      return value.is_string() ? value.get<std::string>() + "\n"
                               : json_text(value, JsonLayout::Compact) + "\n";
    case Mode::Human:
      return json_text(value, compact_human ? JsonLayout::Compact : JsonLayout::Indented) + "\n";
  }
  return {};
}

// One command line with the endpoint it must call, the request body it must send and the way its
// answer is printed.
struct AnswerCase {
  const char* name;
  std::vector<std::string> args;
  std::string endpoint;
  std::string body;  // the exact bytes sent
  bool compact_human = false;
};

TEST_F(RemoteCommands, SendEachBodyAndPrintTheAnswerInEveryMode) {
  // Keys are given out of order and nested, so the printed text depends on the key order of the
  // JSON type and on the layout of each mode.
  const json answer = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", json::array({1.5, "x"})}}}};
  // Options that were not given are left out of the body, but an empty --status is still sent as
  // "". An issue without --content gets an empty firstMessage, and a title keeps its blanks.
  // Without a drawing, ls turns into the drawing list and the element type is not sent.
  const std::vector<AnswerCase> cases = {
      {"drawing get", {"drawing", "get", "d-1"}, "drawings/get", R"({"drawingId":"d-1"})"},
      {"drawing list", {"drawing", "list"}, "drawings/list", "{}"},
      {"drawing create",
       {"drawing", "create", "--name", "N", "--description", "D", "--organization", "O"},
       "drawings/create",
       R"({"description":"D","name":"N","organizationId":"O"})",
       true},
      {"drawing create, name only",
       {"drawing", "create", "--name", "N"},
       "drawings/create",
       R"({"name":"N"})",
       true},
      {"charter get", {"charter", "get", "d-1"}, "charter/get", R"({"drawingId":"d-1"})"},
      {"issues list with empty status",
       {"issues", "list", "d-1", "--status", ""},
       "issues/list",
       R"({"drawingId":"d-1","status":""})"},
      {"issues list", {"issues", "list", "d-1"}, "issues/list", R"({"drawingId":"d-1"})"},
      {"issues create",
       {"issues", "create", "d-1", "--title", " T "},
       "issues/create",
       R"({"drawingId":"d-1","issues":[{"firstMessage":"","title":" T "}]})"},
      {"issues create with content",
       {"issues", "create", "d-1", "--title", "T", "--content", "hi"},
       "issues/create",
       R"({"drawingId":"d-1","issues":[{"firstMessage":"hi","title":"T"}]})"},
      {"files list", {"files", "list", "d-1"}, "files/list", R"({"drawingId":"d-1"})"},
      {"check-job",
       {"check-job", "job-1", "--wait-ms", "15000"},
       "jobs/get",
       R"({"jobId":"job-1","waitForCompletionMs":15000})"},
      {"check-job default wait",
       {"check-job", "job-1"},
       "jobs/get",
       R"({"jobId":"job-1","waitForCompletionMs":0})"},
      {"ls without target", {"ls", "--element-type", "model"}, "drawings/list", "{}"},
  };
  service.reply("POST", "/api/cli/v1/drawings/get", ScriptedReply::json(200, answer));
  for (const auto& c : cases) {
    service.api(c.endpoint, ScriptedReply::json(200, answer));
    for (const Mode mode : {Mode::Json, Mode::Raw, Mode::Human}) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(mode)));
      // The log must start empty for each mode, because exactly one request per run is expected
      // below.
      service.clear_requests();
      const RemoteRun result = run(mode, c.args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, printed(mode, answer, c.compact_human));
      const auto requests = service.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].path, "/api/cli/v1/" + c.endpoint);
      EXPECT_EQ(requests[0].body, c.body);
      // The token from --token must reach the service as a bearer header on each of these calls.
      EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    }
  }
}

TEST_F(RemoteCommands, RenameAndIssueUpdatesSendTheirBodiesAndPrintTheirLines) {
  service.api("drawings/rename", ScriptedReply::json(200, {{"ok", true}}));
  service.api("issues/update", ScriptedReply::json(200, {{"id", "i1"}}));
  struct Case {
    std::vector<std::string> args;
    std::string body;
    std::string human;
  };
  // A new name is trimmed, while a dismissal reason keeps its blanks. Close, reopen and dismiss
  // are the update call with a fixed status. The human line repeats the id as typed: "#4" is
  // printed although the answer names i1.
  const std::vector<Case> cases = {
      {{"charter", "rename", "d-1", "  New name \t"},
       R"({"drawingId":"d-1","newName":"New name"})",
       "Renamed drawing to New name\n"},
      {{"issues", "update", "d-1", "i1", "--title", "T", "--status", "dismissed", "--reason",
        " R "},
       R"({"dismissedReason":" R ","drawingId":"d-1","issueId":"i1","status":"dismissed","title":"T"})",
       "Updated issue i1\n"},
      {{"issues", "close", "d-1", "#4"},
       R"({"drawingId":"d-1","issueId":"#4","status":"closed"})",
       "Updated issue #4\n"},
      {{"issues", "reopen", "d-1", "i1"},
       R"({"drawingId":"d-1","issueId":"i1","status":"open"})",
       "Updated issue i1\n"},
      {{"issues", "dismiss", "d-1", "i1", "--reason", "dup"},
       R"({"dismissedReason":"dup","drawingId":"d-1","issueId":"i1","status":"dismissed"})",
       "Updated issue i1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    service.clear_requests();
    const RemoteRun human = run(Mode::Human, c.args);
    EXPECT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(human.out, c.human);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].body, c.body);
    // JSON and raw modes print the service's answer itself, so the expected value depends on which
    // endpoint the command calls.
    const json answer = c.args[0] == "charter" ? json{{"ok", true}} : json{{"id", "i1"}};
    EXPECT_EQ(run(Mode::Json, c.args).out, printed(Mode::Json, answer));
    EXPECT_EQ(run(Mode::Raw, c.args).out, printed(Mode::Raw, answer));
  }
  // When the answer holds a name, the human line shows that one and not the x that was typed.
  service.api("drawings/rename", ScriptedReply::json(200, {{"name", "Server name"}}));
  EXPECT_EQ(run(Mode::Human, {"charter", "rename", "d-1", "x"}).out,
            "Renamed drawing to Server name\n");
}

TEST_F(RemoteCommands, RefuseBlankNamesAndTitlesBeforeAnyRequest) {
  // Besides the two blank texts, a status in the wrong case is refused, and so is a reason given
  // without the dismissed status.
  const std::vector<std::vector<std::string>> cases = {
      {"charter", "rename", "d-1", "   "},
      {"issues", "create", "d-1", "--title", "  "},
      {"issues", "update", "d-1", "i1", "--status", "Closed"},
      {"issues", "update", "d-1", "i1", "--reason", "r"},
  };
  for (const auto& args : cases) {
    const RemoteRun result = run(Mode::Human, args);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_TRUE(result.err.starts_with("Error: Invalid arguments: ")) << result.err;
  }
  // Checked once after the loop, so it covers all four commands: the arguments are judged before
  // anything is sent.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RemoteCommands, UpdateDrawingWaitsForItsJobAndReportsFailedJobs) {
  const std::string patch = file("patch.json", R"({"elements":[{"id":"e1"}]})");
  // The submit answer is still pending, so the command has to poll jobs/get, where the job is done
  // at the first reply.
  service.api("drawings/update", ScriptedReply::json(200, {{"jobId", "u1"}, {"status", "queued"}}));
  service.api("jobs/get", ScriptedReply::json(200, {{"jobId", "u1"}, {"status", "done"}}));
  const RemoteRun human = run(Mode::Human, {"update-drawing", "d-1", patch});
  EXPECT_EQ(human.status, 0) << human.err;
  // The result line uses the status of the settled record. The progress line goes to stderr, so
  // stdout stays usable in a pipe.
  EXPECT_EQ(human.out, "Drawing update job u1: done\n");
  EXPECT_EQ(human.err, "Plotvane job u1\n");
  EXPECT_EQ(service.requests_to("/api/cli/v1/drawings/update").at(0).body,
            R"({"drawingId":"d-1","patch":{"elements":[{"id":"e1"}]}})");
  EXPECT_EQ(run(Mode::Json, {"update-drawing", "d-1", patch}).out,
            printed(Mode::Json, {{"jobId", "u1"}, {"status", "done"}}));

  service.clear_requests();
  // This answer has no jobId. Waiting on it would be an error, but with --no-wait it is printed as
  // it came and no job is polled.
  service.api("drawings/update", ScriptedReply::json(200, {{"status", "queued"}}));
  // A dash reads the patch from standard input. Any JSON value will do, here an array, and its
  // spacing is lost because the parsed value is written out again in compact form.
  const RemoteRun no_wait =
      run(Mode::Raw, {"update-drawing", "d-1", "-", "--no-wait"}, StdinKind::Bytes, " [1, 2] ");
  EXPECT_EQ(no_wait.status, 0) << no_wait.err;
  EXPECT_EQ(no_wait.out, R"({"status":"queued"})"
                         "\n");
  EXPECT_EQ(no_wait.err, "");
  EXPECT_EQ(service.requests().at(0).body, R"({"drawingId":"d-1","patch":[1,2]})");
  // With no jobId in the answer, the place for the id in the human line stays empty.
  EXPECT_EQ(
      run(Mode::Human, {"update-drawing", "d-1", "-", "--no-wait"}, StdinKind::Bytes, "{}").out,
      "Drawing update job : queued\n");

  // A job that has already failed is an error even with --no-wait, with exit code 1 and nothing on
  // stdout. The record's own error text is used when there is one, and otherwise the general
  // message.
  for (const auto& [record, text] : std::vector<std::pair<json, std::string>>{
           {{{"jobId", "u2"}, {"status", "failed"}}, "Drawing update failed"},
           {{{"jobId", "u2"}, {"status", "expired"}, {"error", "Patch rejected"}},
            "Patch rejected"}}) {
    service.api("drawings/update", ScriptedReply::json(200, record));
    const RemoteRun failed = run(Mode::Human, {"update-drawing", "d-1", patch, "--no-wait"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "Error: Remote API error: " + text + "\n");
  }
}

TEST_F(RemoteCommands, UpdateDrawingReportsABadPatchBeforeSigningIn) {
  const std::string bad = file("bad.json", "{not json");
  const std::string empty = file("empty.json", "");
  // Broken JSON, an empty file and a dash with a terminal on standard input all have to end in the
  // same JSON error.
  for (const auto& input : {std::vector<std::string>{"update-drawing", "d-1", bad},
                            std::vector<std::string>{"update-drawing", "d-1", empty},
                            std::vector<std::string>{"update-drawing", "d-1", "-"}}) {
    // No --token and no stored token: the JSON error still comes first.
    const RemoteRun result = cli.run(
        {"--api-url", service.base_url(), input[0], input[1], input[2]}, {}, StdinKind::Terminal);
    // Exit code 1 instead of 2 shows that the patch is parsed before the token is looked up.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("Error: JSON error: ")) << result.err;
  }
  // A path that does not exist is an I/O error, kept apart from the JSON error for a file that
  // exists but is empty.
  const RemoteRun missing =
      run(Mode::Human, {"update-drawing", "d-1", (cli.home() / "nope.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: I/O error: No such file or directory (os error 2)\n");
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RemoteCommands, RunSqlOnTheServerWaitsAndPrintsTheResultObject) {
  // The submit answer is pending and each run then polls once. The poll replies with completed,
  // which settles a job just as done does.
  service.api("sqlite/run", ScriptedReply::json(200, {{"jobId", "s1"}, {"status", "running"}}));
  service.api(
      "jobs/get",
      ScriptedReply::json(
          200, {{"status", "completed"},
                {"result", {{"rows", json::array({{{"b", 2}, {"a", 1}}})}, {"truncated", true}}}}));
  // The rows come from result, and the count is worked out from them: one row gives rows_count 1.
  // The truncated flag is carried along because it is true.
  const json expected = {
      {"rows", json::array({{{"a", 1}, {"b", 2}}})}, {"rows_count", 1}, {"truncated", true}};
  for (const Mode mode : {Mode::Json, Mode::Raw, Mode::Human}) {
    service.clear_requests();
    const RemoteRun result = run(mode, {"run-sql", "d-1", " select 1 ", "--server"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, printed(mode, expected));
    EXPECT_EQ(result.err, "Plotvane job s1\n");
    // A query given as an argument is sent with its blanks intact, while the one read from
    // standard input below is trimmed.
    EXPECT_EQ(service.requests().at(0).body,
              R"({"drawingIds":["d-1"],"mode":"per-drawing","query":" select 1 "})");
  }
  service.api("jobs/get",
              ScriptedReply::json(200, {{"status", "completed"}, {"result", {{"changes", 3}}}}));
  const RemoteRun mutate = run(Mode::Raw, {"run-sql", "d-1", "-", "--server", "--mutate"},
                               StdinKind::Bytes, "  update t set a=1  \n");
  EXPECT_EQ(mutate.out, R"({"change_count":3,"mutated":true})"
                        "\n");
  // The log was not cleared after the loop, so the newest request is the one that belongs to the
  // mutation.
  EXPECT_EQ(service.requests_to("/api/cli/v1/sqlite/run").back().body,
            R"({"drawingIds":["d-1"],"mode":"mutate","query":"update t set a=1"})");

  // A failed job ends with exit code 4 as invalid arguments. The progress line still comes first,
  // because the wait began before the failure was known.
  service.api("jobs/get", ScriptedReply::json(200, {{"status", "failed"}}));
  const RemoteRun failed = run(Mode::Human, {"run-sql", "d-1", "select 1", "--server"});
  EXPECT_EQ(failed.status, 4);
  EXPECT_EQ(failed.err, "Plotvane job s1\nError: Invalid arguments: SQL execution failed\n");

  // Here the submission itself is refused, so no job is announced, and the message speaks of cloud
  // execution instead of passing on the plain service error.
  service.api("sqlite/run", ScriptedReply::json(401, json::object()));
  const RemoteRun unauthorized = run(Mode::Human, {"run-sql", "d-1", "select 1", "--server"});
  EXPECT_EQ(unauthorized.status, 2);
  EXPECT_EQ(unauthorized.err,
            "Error: Authentication error: Sign in to Plotvane to use cloud execution. The session "
            "is missing or "
            "expired.\n");

  // Called without the helper so that no token is passed. The usual missing-token text then
  // follows a sentence saying that cloud execution needs a sign-in.
  const RemoteRun unsigned_in =
      cli.run({"--api-url", service.base_url(), "run-sql", "d-1", "select 1", "--server"});
  EXPECT_EQ(unsigned_in.status, 2);
  EXPECT_EQ(
      unsigned_in.err,
      "Error: Authentication error: Cloud execution requires signing in to Plotvane. No bearer "
      "token found. "
      "Please login via the Plotvane desktop app, set PLOTVANE_TOKEN, or pass --token <TOKEN>.\n");
}

TEST_F(RemoteCommands, ListElementsGetOneAndCatEveryPage) {
  // The two elements name their type with different keys, type and element_type, and one has a
  // null label. Between them they exercise the main summary rules in one listing.
  json page = {
      {"elements", json::array({{{"id", "e1"}, {"type", "text"}, {"label", nullptr}, {"x", 1}},
                                {{"id", "e2"}, {"element_type", "model"}, {"modelType", "step"}}})},
      {"truncated", false}};
  service.api("elements/list", ScriptedReply::json(200, page));
  const json summaries = json::array({{{"element_type", "text"},
                                       {"height", nullptr},
                                       {"id", "e1"},
                                       {"width", nullptr},
                                       {"x", 1},
                                       {"y", nullptr}},
                                      {{"element_type", "model"},
                                       {"height", nullptr},
                                       {"id", "e2"},
                                       {"model_type", "step"},
                                       {"width", nullptr},
                                       {"x", nullptr},
                                       {"y", nullptr}}});
  for (const Mode mode : {Mode::Json, Mode::Raw, Mode::Human}) {
    EXPECT_EQ(
        run(mode, {"elements", "list", "d-1", "--type", "text", "--layer", "L", "--search", "s"})
            .out,
        printed(mode, summaries));
    EXPECT_EQ(run(mode, {"ls", "d-1", "--element-type", "text"}).out, printed(mode, summaries));
    // A single element is printed as the service sent it, with its null label, and is not reduced
    // to a summary.
    EXPECT_EQ(run(mode, {"elements", "get", "d-1", "e1"}).out, printed(mode, page["elements"][0]));
  }
  // Each mode sends three listing requests in the same order. The first three are those of JSON
  // mode: elements list, ls, then elements get.
  const auto lists = service.requests_to("/api/cli/v1/elements/list");
  EXPECT_EQ(lists[0].json()["element_type"], "text");
  EXPECT_EQ(lists[0].json()["layerId"], "L");
  // The ls call was given no layer, so the key must be missing and not empty.
  EXPECT_FALSE(lists[1].json().contains("layerId"));
  EXPECT_EQ(lists[2].body, R"({"detail":"full","drawingId":"d-1","elementIds":["e1"],"limit":1})");

  // No matching element means exit code 3. In JSON mode the failure envelope is written to stdout,
  // where a script reads its answers.
  service.api("elements/list", ScriptedReply::json(200, {{"elements", json::array()}}));
  const RemoteRun none = run(Mode::Json, {"elements", "get", "d-1", "e9"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, failure_envelope_text("Not found: Element 'e9'") + "\n");

  // Builds a page with numeric ids from first up to first + count - 1. The keys z and a are given
  // out of order, so the output below shows them sorted.
  auto page_of = [](std::size_t first, std::size_t count, bool truncated) {
    json elements = json::array();
    for (std::size_t i = first; i < first + count; ++i)
      elements.push_back({{"id", i}, {"z", "v"}, {"a", 1}});
    return ScriptedReply::json(200, {{"elements", elements}, {"truncated", truncated}});
  };
  service.clear_requests();
  service.api("elements/list",
              std::vector<ScriptedReply>{page_of(0, 500, true), page_of(500, 500, true),
                                         page_of(1000, 200, false)});
  // Even with --json, cat prints one compact object per line and no envelope. The three pages of
  // 500, 500 and 200 give 1200 lines in id order.
  const RemoteRun cat = run(Mode::Json, {"cat", "d-1"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  std::string expected;
  for (int i = 0; i < 1200; ++i)
    expected += R"({"a":1,"id":)" + std::to_string(i) +
                R"(,"z":"v"})"
                "\n";
  EXPECT_EQ(cat.out, expected);
  EXPECT_EQ(service.requests().size(), 3u);

  // The second page is empty but promises more, so the listing stops with an error. Stdout stays
  // empty although two elements had arrived: nothing is printed until the whole listing has
  // succeeded.
  service.api("elements/list",
              std::vector<ScriptedReply>{page_of(0, 2, true), page_of(0, 0, true)});
  const RemoteRun stalled = run(Mode::Human, {"cat", "d-1"});
  EXPECT_EQ(stalled.status, 1);
  EXPECT_EQ(stalled.out, "");
  EXPECT_EQ(stalled.err, "Error: Remote API error: Element pagination did not advance\n");
}

TEST_F(RemoteCommands, ExtractsPlainAndGzipFilesAndRefusesMismatchedIds) {
  const std::string plain = "plain bytes \x01\x02";
  const std::string expanded(70'000, 'g');
  service.reply("GET", "/dl/plain", ScriptedReply{.status = 200, .body = plain});
  service.reply("GET", "/dl/gz", ScriptedReply{.status = 200, .body = testing::gzip_of(expanded)});
  // The body starts with the gzip signature, so it is taken as gzip and not copied as plain bytes,
  // and then fails to decode.
  service.reply("GET", "/dl/bad", ScriptedReply{.status = 200, .body = "\x1f\x8b garbage"});
  // An entry with another id and an unusable address comes first, so the command has to pick the
  // file by its id and not by its position.
  auto listing = [&](const std::string& id, const std::string& path) {
    return ScriptedReply::json(
        200, {{"files", json::array({{{"id", "other"}, {"download", {{"url", "x"}}}},
                                     {{"id", id}, {"download", {{"url", service.url(path)}}}}})}});
  };
  const std::string out = (cli.home() / "out.bin").string();
  // Opens the file again on each call, so it shows what is on disk after the latest extraction.
  auto read_out = [&] {
    std::ifstream in(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  service.api("files/list", listing("f1", "/dl/plain"));
  const RemoteRun first = run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", out});
  EXPECT_EQ(first.status, 0) << first.err;
  // The text before the two control bytes is 12 characters long, which makes the 14 bytes
  // reported.
  EXPECT_EQ(first.out, R"({"bytes":14,"file_id":"f1","output":")" + out + "\"}\n");
  EXPECT_EQ(read_out(), plain);
  EXPECT_EQ(service.requests_to("/api/cli/v1/files/list").at(0).body,
            R"({"drawingId":"d-1","fileIds":["f1"]})");
  // The bearer token belongs to the service's own calls and must not be sent along to the download
  // address.
  EXPECT_FALSE(service.requests_to("/dl/plain").at(0).header("Authorization"));

  service.api("files/list", listing("f1", "/dl/gz"));
  const RemoteRun gz = run(Mode::Json, {"files", "extract", "d-1", "f1", "-o", out});
  // The byte count is that of the expanded file, 70000, and not of the smaller download.
  EXPECT_EQ(gz.out, printed(Mode::Json, {{"bytes", 70000}, {"file_id", "f1"}, {"output", out}}));
  EXPECT_EQ(read_out(), expanded);

  service.api("files/list", listing("f1", "/dl/bad"));
  const RemoteRun corrupt = run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", out});
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_TRUE(corrupt.err.starts_with("Error: I/O error: ")) << corrupt.err;
  // The failed extraction leaves the earlier output whole, so the new bytes may not replace it
  // before they have been decoded completely.
  EXPECT_EQ(read_out(), expanded);

  // Both entries carry an id and neither is f1, so the command reports the file as not found and
  // does not fall back to another one.
  service.api("files/list", listing("f2", "/dl/plain"));
  const RemoteRun mismatch = run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", out});
  EXPECT_EQ(mismatch.status, 3);
  EXPECT_EQ(mismatch.err, "Error: Not found: External file 'f1'\n");

  // The one entry has neither an id nor an address. That counts as not found too, and the output
  // file must not be created on the way.
  service.api("files/list", ScriptedReply::json(200, {{"files", json::array({{{"name", "a"}}})}}));
  const std::string fresh = (cli.home() / "fresh.bin").string();
  const RemoteRun no_url = run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", fresh});
  EXPECT_EQ(no_url.status, 3);
  EXPECT_EQ(no_url.err, "Error: Not found: External file 'f1'\n");
  EXPECT_FALSE(fs::exists(fresh));

  // Here the entry has no id but does have an address, and it is accepted: an id that differs is
  // refused, a missing one is not.
  service.api(
      "files/list",
      ScriptedReply::json(
          200, {{"files", json::array({{{"download", {{"url", service.url("/dl/plain")}}}}})}}));
  EXPECT_EQ(run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", fresh}).status, 0);
  // The parent folder of the output does not exist. The tool reports that as an I/O error and does
  // not create the folder.
  const RemoteRun unwritable = run(
      Mode::Human, {"files", "extract", "d-1", "f1", "--out", (cli.home() / "no" / "x").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "Error: I/O error: No such file or directory (os error 2)\n");

  // Looks for leftovers after all the runs above, good and failed alike. Just the home folder
  // itself is searched, not the folders inside it.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(cli.home())) {
    if (entry.path().filename().string().starts_with(".tmp")) left.push_back(entry.path().string());
  }
  EXPECT_TRUE(left.empty());
}

// The order in which a folder is read is not specified, so the names are sorted before a test
// compares them with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads to the end of the file. On a FIFO this waits until a writer has opened it and closed it
// again, so it has to run beside the writer.
std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The output named by --out is taken as `cp` takes it: a link is followed, a FIFO or a
// device gets the bytes where it is (never a file renamed over it), a folder is refused
// before anything is fetched. Each case runs with a plain and a gzip download.
struct RemoteExtractTargets : RemoteCommands {
  const std::string expanded = std::string(70'000, 'g');
  // This initialiser uses cli, which is ready because the members of the base class are built
  // first.
  fs::path dir = cli.home() / "outs";

  void SetUp() override {
    service.reply("GET", "/plain", ScriptedReply{.status = 200, .body = "plain"});
    service.reply("GET", "/gz", ScriptedReply{.status = 200, .body = testing::gzip_of(expanded)});
    fs::create_directory(dir);
  }
  std::string content_of(const std::string& path) const {
    return path == "/gz" ? expanded : "plain";
  }
  // Lists one file with the given download path and extracts it to out. The listing is scripted
  // again on each call, so a test can switch between the two downloads.
  RemoteRun extract(const std::string& path, const fs::path& out) {
    const json entry = {{"id", "f1"}, {"download", {{"url", service.url(path)}}}};
    service.api("files/list", ScriptedReply::json(200, {{"files", json::array({entry})}}));
    return run(Mode::Human, {"files", "extract", "d-1", "f1", "--out", out.string()});
  }
  // The staging folder must exist and be empty. Comparing names instead of testing for emptiness
  // means that a failure shows what was left.
  void expect_no_staging_left() {
    EXPECT_EQ(names_in(cli.home() / "tmp"), std::vector<std::string>{});
  }
};

TEST_F(RemoteExtractTargets, WritesTheFileALinkNamesAndKeepsTheLink) {
  // The link is relative and its target does not exist yet. The plain pass has to create real.bin
  // through it, and the gzip pass has to replace the contents of a file that is there.
  fs::create_symlink("real.bin", dir / "link");
  for (const std::string path : {"/plain", "/gz"}) {
    SCOPED_TRACE(path);
    const RemoteRun linked = extract(path, dir / "link");
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_whole(dir / "real.bin"), content_of(path));
  }
  // No third name may appear beside the link, neither a staging file nor a second copy of the
  // output.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "real.bin"}));
  expect_no_staging_left();
}

TEST_F(RemoteExtractTargets, WritesIntoAFifoWhereItIs) {
  for (const std::string path : {"/plain", "/gz"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing waits for a reader, so the reader needs its own thread before the
    // tool starts. Reading in this thread after the run would leave both sides waiting.
    std::thread reader([&] { received = read_whole(dir / "pipe"); });
    const RemoteRun piped = extract(path, dir / "pipe");
    // The join comes before received is read, because until then the other thread may still be
    // writing to it.
    reader.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(received, content_of(path));
    // symlink_status looks at the name itself, so a regular file renamed over the FIFO would be
    // noticed.
    EXPECT_EQ(fs::symlink_status(dir / "pipe").type(), fs::file_type::fifo);
    // mkfifo fails on a name that exists, so the pipe has to go before the second pass.
    fs::remove(dir / "pipe");
  }
  expect_no_staging_left();
}

TEST_F(RemoteExtractTargets, WritesIntoCharacterDevicesAndReportsAFullOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "making device nodes (mknod) needs root";
  // These are the Linux numbers for the null and full devices. They are made inside the test
  // folder so that a tool that replaced its output would not harm the ones in the system.
  ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_EQ(::mknod((dir / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
  for (const std::string path : {"/plain", "/gz"}) {
    SCOPED_TRACE(path);
    const RemoteRun null = extract(path, dir / "null");
    EXPECT_EQ(null.status, 0) << null.err;
    const RemoteRun full = extract(path, dir / "full");
    // A write to the full device fails with no space left. The extraction has to pass that on as
    // an I/O error for plain and gzip downloads alike.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "Error: I/O error: No space left on device (os error 28)\n");
  }
  for (const char* name : {"null", "full"})
    EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::character) << name;
  // Nothing may have been added beside the two nodes, even by the runs that failed partway through
  // writing.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"full", "null"}));
  expect_no_staging_left();
}

TEST_F(RemoteExtractTargets, RefusesAFolderBeforeFetchingAnything) {
  fs::create_directory(dir / "folder");
  const RemoteRun folder = extract("/plain", dir / "folder");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Error: I/O error: Is a directory (os error 21)\n");
  // What must not happen is the download; this check says nothing about the files/list call.
  EXPECT_TRUE(service.requests_to("/plain").empty());
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST_F(RemoteCommands, DiffRefusesAnExportWithoutAddressAndLeavesNoWorkFolder) {
  // The address is the number 3, so the key is there but is not a usable string. It has to be
  // treated like a missing address.
  service.api("assets/export",
              ScriptedReply::json(200, {{"export", {{"download", {{"url", 3}}}}}}));
  const RemoteRun result = run(Mode::Human, {"diff", "remote-a", "remote-b"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Remote API error: Drawing snapshot export returned no download URL\n");
  // The first export already fails, so the one for remote-b is not requested.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].body,
            R"({"drawingId":"remote-a","exportMode":"plot","format":"jex","target":"drawing"})");
  // The temporary folder has to be empty again although the command ended early with an error.
  EXPECT_TRUE(fs::is_empty(cli.home() / "tmp"));
}

}  // namespace
}  // namespace plotvane::cli
