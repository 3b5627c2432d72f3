// run-sql on a remote drawing without --server, as users run it: the built binary asks the
// fake service to prepare the job, downloads the drawing, runs the worker on this machine
// (a stand-in interpreter that executes the payload's query on the downloaded copy with
// Python's sqlite3), uploads its response and prints the job the service finished.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "output/json_text.h"
#include "output/printers.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::RecordedRequest;
using testing::RemoteCli;
using testing::RemoteRun;
using testing::ScriptedReply;
using testing::StdinKind;

// Answers like the worker does for a service SQL job: the rows after the result marker on
// standard output, or the change count; an SQL error is a failed result.
constexpr const char* kStandIn = R"(#!/usr/bin/python3
import json, sqlite3, sys
payload = json.load(sys.stdin)
with open(sys.argv[0] + ".payload.json", "w") as f:
    json.dump(payload, f)
try:
    db = sqlite3.connect(payload["drawingFiles"][0]["localPath"])
    db.row_factory = sqlite3.Row
    if payload["mode"] == "mutate":
        changes = db.execute(payload["query"]).rowcount
        db.commit()
        out = {"events": [], "result": {"changes": changes, "success": True}}
    else:
        rows = [dict(r) for r in db.execute(payload["query"])]
        marker = "__PLOTVANE_RUN_SQLITE_RESULT__" + json.dumps({"rows": rows})
        out = {"events": [{"type": "stdout", "content": marker + "\n"}], "result": {"success": True}}
except sqlite3.Error as e:
    out = {"events": [], "result": {"error": str(e), "success": False}}
print(json.dumps(out))
)";

struct RunSqlLocalJob : ::testing::Test {
  FakeService service;
  RemoteCli cli;
  fs::path bin;
  std::string built;
  std::mutex mutex;
  json uploaded;  // what the last PUT carried; the service finishes the job with it

  void SetUp() override {
    // Copied into a string before setenv below changes the variable, since a pointer from getenv
    // may not outlive that change; TearDown puts this value back.
    built = std::getenv("PLOTVANE_CLI") ? std::getenv("PLOTVANE_CLI") : PLOTVANE_CLI_BINARY;
    // The tool reads its runtime profile from beside its executable: a linked copy gets one.
    bin = cli.home() / "install" / "bin";
    fs::create_directories(bin);
    std::error_code ec;
    // A hard link cannot cross file systems; the error_code overload reports that without
    // throwing, and the copy takes over.
    fs::create_hard_link(built, bin / "plotvane-cli", ec);
    if (ec) fs::copy_file(built, bin / "plotvane-cli");
    setenv("PLOTVANE_CLI", (bin / "plotvane-cli").c_str(), 1);
    const fs::path python = bin / "python";
    // The temporary stream is flushed and closed at the end of the statement, so the script is
    // complete before anything starts it.
    std::ofstream(python) << kStandIn;
    // The script is started through its first line, which needs the execute bit that a newly
    // written file lacks.
    fs::permissions(python, fs::perms::owner_all);
    std::ofstream(bin / "python-runtime.json")
        << json{{"schemaVersion", 2}, {"pythonPath", python.string()}}.dump();

    // The bytes are read once here, so each run downloads the same drawing and an update in one
    // run changes only that run's copy.
    service.reply(
        "GET", "/d-1.jex",
        {.status = 200, .body = drawing_bytes(), .content_type = "application/octet-stream"});
    // Shares uploaded with the jobs handler below, so both take the mutex.
    service.handle("PUT", "/upload", [this](const RecordedRequest& request) {
      std::lock_guard lock(mutex);
      uploaded = request.json();
      return ScriptedReply::json(200, json::object());
    });
    // Lays the uploaded keys over a completed record, then turns the status to failed when the
    // result says success is false. For "select nope from t" the upload holds {"error": "no such
    // column: nope", "success": false}, so the job comes back failed. With nothing uploaded the
    // json is null, the loop has no items and the status stays completed.
    service.handle("POST", "/api/cli/v1/jobs/get", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex);
      json record = {{"jobId", "s1"}, {"status", "completed"}};
      for (const auto& [key, value] : uploaded.items()) record[key] = value;
      if (uploaded.contains("result") && uploaded["result"].value("success", true) == false)
        record["status"] = "failed";
      return ScriptedReply::json(200, record);
    });
    prepare(payload("select a, b from t order by a", "per-drawing"));
  }
  void TearDown() override { setenv("PLOTVANE_CLI", built.c_str(), 1); }

  // A plain SQLite file standing in for the drawing the service hands out.
  std::string drawing_bytes() {
    // Fits one call per home: a second one would open the same file and fail on creating table t
    // again.
    const fs::path path = cli.home() / "served.jex";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(
                  db, "create table t(b text, a integer); insert into t values ('x', 1), ('y', 2);",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed before the file is read back, so no open connection still holds it.
    sqlite3_close(db);
    return read_all(path);
  }
  json payload(const std::string& query, const std::string& mode) {
    return {{"code", "# the service's SQL runner"},
            {"drawingFiles",
             {{{"alias", "d"}, {"downloadUrl", service.url("/d-1.jex")}, {"id", "d-1"}}}},
            {"mode", mode},
            {"operation", "execute"},
            {"query", query}};
  }
  void prepare(const json& job_payload) {
    service.api("sqlite/prepare-local",
                ScriptedReply::json(
                    200, {{"jobId", "s1"},
                          {"localExecution",
                           {{"outputUrl", service.url("/upload")}, {"payload", job_payload}}}}));
  }
  RemoteRun run(std::vector<std::string> args, StdinKind stdin_kind = StdinKind::Closed,
                const std::string& input = {}) {
    // The address and token go in front of the caller's arguments; a run without a token has to
    // call cli.run directly.
    std::vector<std::string> full = {"--api-url", service.base_url(), "--token", "tok"};
    full.insert(full.end(), args.begin(), args.end());
    return cli.run(full, {}, stdin_kind, input);
  }
  fs::path seen_payload_file() const { return bin / "python.payload.json"; }
  // is_empty throws for a path that does not exist, so this cannot pass merely because the folder
  // was never there.
  bool tmp_empty() const { return fs::is_empty(cli.home() / "tmp"); }
};

TEST_F(RunSqlLocalJob, RunsTheQueryHereOnTheDownloadedDrawingAndPrintsTheResult) {
  const json expected = {{"rows", {{{"a", 1}, {"b", "x"}}, {{"a", 2}, {"b", "y"}}}},
                         {"rows_count", 2}};
  const struct {
    const char* flag;
    std::string out;
  } modes[] = {{"--json", success_envelope_text(expected) + "\n"},
               {"--raw", json_text(expected, JsonLayout::Compact) + "\n"},
               {nullptr, json_text(expected, JsonLayout::Indented) + "\n"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.flag ? mode.flag : "human");
    service.clear_requests();
    std::vector<std::string> args = {"run-sql", "d-1", "select a, b from t order by a"};
    // Output flags are global and go before the subcommand, giving for example --json run-sql d-1.
    if (mode.flag) args.insert(args.begin(), mode.flag);
    const RemoteRun result = run(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, mode.out);
    // The job line goes to standard error, which leaves standard output holding the result alone.
    EXPECT_EQ(result.err, "Plotvane job s1\n");

    const auto requests = service.requests();
    // Prepare, download, upload, job lookup; an ASSERT because the checks below index into the
    // list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/api/cli/v1/sqlite/prepare-local");
    // Compared as text, which also pins the key order and the compact layout of the body.
    EXPECT_EQ(
        requests[0].body,
        R"({"drawingIds":["d-1"],"mode":"per-drawing","query":"select a, b from t order by a"})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[1].method + " " + requests[1].path, "GET /d-1.jex");
    // Neither the download nor the upload further down carries the bearer token, though the run
    // was given one.
    EXPECT_FALSE(requests[1].header("Authorization").has_value());
    EXPECT_EQ(requests[2].method + " " + requests[2].path, "PUT /upload");
    EXPECT_FALSE(requests[2].header("Authorization").has_value());
    EXPECT_EQ(requests[3].path, "/api/cli/v1/jobs/get");
    EXPECT_EQ(requests[3].json()["jobId"], "s1");
    EXPECT_TRUE(tmp_empty());
  }
  // The worker saw a local copy in place of the download address, and nothing else changed.
  const json seen = json::parse(read_all(seen_payload_file()));
  const std::string local = seen["drawingFiles"][0]["localPath"];
  EXPECT_EQ(fs::path(local).filename(), "sql-drawing-0.jex");
  // downloadUrl gives way to localPath, and an empty externalFiles array is added that the
  // service's payload did not have.
  EXPECT_EQ(seen, (json{{"code", "# the service's SQL runner"},
                        {"drawingFiles", {{{"alias", "d"}, {"id", "d-1"}, {"localPath", local}}}},
                        {"externalFiles", json::array()},
                        {"mode", "per-drawing"},
                        {"operation", "execute"},
                        {"query", "select a, b from t order by a"}}));
}

TEST_F(RunSqlLocalJob, MutateSendsTheModeWordAndPrintsTheChangeCount) {
  prepare(payload("update t set b = 'z' where a = 2", "mutate"));
  // The "-" argument takes the query from standard input; the spaces and newline around it are
  // gone from the request body checked below.
  const RemoteRun result = run({"--raw", "run-sql", "d-1", "-", "--mutate"}, StdinKind::Bytes,
                               "  update t set b = 'z' where a = 2 \n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, R"({"change_count":1,"mutated":true})"
                        "\n");
  EXPECT_EQ(service.requests_to("/api/cli/v1/sqlite/prepare-local").at(0).body,
            R"({"drawingIds":["d-1"],"mode":"mutate","query":"update t set b = 'z' where a = 2"})");
  EXPECT_EQ(uploaded,
            (json{{"events", json::array()}, {"result", {{"changes", 1}, {"success", true}}}}));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(RunSqlLocalJob, FailuresAreReportedToTheServiceOrStopBeforeAnyRequest) {
  const std::string missing =
      "Error: Python setup profile is missing. Install the Plotvane CLI with the bundled runtime "
      "profile.\n";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool worker_ran;
    std::size_t requests;  // 0: none at all
  };
  // Differs from a matching payload only in its operation, so the refusal can come from nothing
  // else.
  json exported = payload("select 1", "per-drawing");
  exported["operation"] = "export";
  // The order matters, because nothing undoes an arrange step: the refused upload replaces the PUT
  // handler for later cases, and the removed profile stays away, so those two come last.
  const std::vector<Case> cases = {
      {"an SQL error of the job",
       [&] { prepare(payload("select nope from t", "per-drawing")); },
       {"run-sql", "d-1", "select nope from t"},
       4,
       "Plotvane job s1\nError: Invalid arguments: Python job failed: no such column: nope\n",
       true,
       4},
      {"an export operation is not run",
       [&] { prepare(exported); },
       {"run-sql", "d-1", "select 1"},
       4,
       "Plotvane job s1\nError: Invalid arguments: Remote API error: Local job payload does not "
       "match the submitted "
       "request\n",
       false,
       3},
      {"a refused upload",
       [&] {
         prepare(payload("select a from t", "per-drawing"));
         // The worker has already run by then, so the three requests are prepare, download and the
         // refused PUT; the job is not looked up and its line is not printed.
         service.reply("PUT", "/upload", {.status = 403, .body = "no"});
       },
       {"run-sql", "d-1", "select a from t"},
       1,
       "Error: Remote API error: Local job s1 result upload failed: 403 Forbidden\n",
       true,
       3},
      {"no runtime profile",
       [&] { fs::remove(bin / "python-runtime.json"); },
       {"run-sql", "d-1", "select 1"},
       1,
       missing,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clear_requests();
    // A payload file left by the previous case would make it look as if the worker had run;
    // removing one that does not exist is no error.
    fs::remove(seen_payload_file());
    c.arrange();
    const RemoteRun result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(fs::exists(seen_payload_file()), c.worker_ran);
    EXPECT_EQ(service.requests().size(), c.requests);
    // The temporary folder has to be empty after a failure too, not just after a finished job.
    EXPECT_TRUE(tmp_empty());
  }

  // Without a token the client is not built: the message is not the cloud one.
  service.clear_requests();
  // The profile is still missing from the last case, yet the error is about the token, so the
  // token is checked first.
  const RemoteRun unsigned_in =
      cli.run({"--api-url", service.base_url(), "run-sql", "d-1", "select 1"});
  EXPECT_EQ(unsigned_in.status, 2);
  EXPECT_TRUE(unsigned_in.err.starts_with("Error: Authentication error: No bearer token found."))
      << unsigned_in.err;
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace plotvane::cli
