// Service jobs executed locally, against the loopback fake service, with a stand-in
// interpreter that records the payload it was given.
#include "jobs/local_jobs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "python/runtime_resolution.h"
#include "support/fake_service.h"
#include "support/gzip_fixture.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// Each test runs a job end to end: the fake service hands out a prepared payload, a shell script
// takes the place of Python, and the result is sent back to the fake service's upload address. The
// fixture sets up the folder, the environment variables and the runtime profile before the test,
// and tests then call prepare() to script the payload before they start the job. Afterwards
// uploaded() shows what the service received and seen_payload() what the interpreter read.
// Environment variables and the executable folder are process-wide, so the teardown has to undo
// them for later tests.
class LocalJob : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(PLOTVANE_CLI_TEST_TMP) + "/jobs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaces the X characters in place, so the name is copied only after the call.
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Stand-in interpreters compile nothing: no cache folder for the worker's byte-code.
    std::ofstream(root_ / "no-cache");
    setenv("XDG_CACHE_HOME", (root_ / "no-cache").c_str(), 1);
    const fs::path python = root_ / "python";
    // The script saves its whole standard input as payload.json and then prints one fixed
    // response, so the payload can be checked apart from the answer.
    std::ofstream(python) << "#!/bin/sh\ncat > '" << (root_ / "payload.json").string()
                          << "'\necho "
                             "'{\"events\":[{\"type\":\"stdout\",\"content\":\"hi\"}],\"result\":{"
                             "\"success\":true}}'\n";
    // A freshly written file is not executable, and the script has to be started as a program.
    fs::permissions(python, fs::perms::owner_all);
    std::ofstream(root_ / "python-runtime.json")
        << json{{"schemaVersion", 2}, {"pythonPath", python.string()}}.dump();
    set_executable_dir_for_tests(root_);
    // Keeps the wait for the job record short; the scripted reply below already reports the job as
    // succeeded.
    settings_.polling.pause = std::chrono::milliseconds(1);
    service_.api("jobs/get", ScriptedReply::json(200, {{"jobId", "j1"}, {"status", "succeeded"}}));
    service_.reply("PUT", "/upload", ScriptedReply::json(200, json::object()));
  }
  void TearDown() override {
    set_executable_dir_for_tests(std::nullopt);
    unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root_);
  }
  ApiClient client() { return *ApiClient::create(service_.base_url(), "tok"); }
  // The job id matches the one in the scripted jobs/get reply, and the upload address points back
  // at the fake service so that the PUT can be inspected.
  void prepare(const json& payload) {
    service_.api("python/prepare-local",
                 ScriptedReply::json(
                     200, {{"jobId", "j1"},
                           {"localExecution",
                            {{"payload", payload}, {"outputUrl", service_.url("/upload")}}}}));
  }
  // Expects exactly one upload since the requests were last cleared, and that it carries no API
  // token, since the address is given by the service and is not an API endpoint. With no upload it
  // returns JSON null, so the caller's comparison fails instead of indexing an empty list.
  json uploaded() {
    auto puts = service_.requests_to("/upload");
    EXPECT_EQ(puts.size(), 1u);
    if (puts.empty()) return nullptr;
    EXPECT_EQ(puts[0].method, "PUT");
    EXPECT_FALSE(puts[0].header("Authorization").has_value());
    EXPECT_EQ(puts[0].header("Content-Type"), "application/json");
    return puts[0].json();
  }
  // Parsing throws if the interpreter never ran, because the file is then missing.
  json seen_payload() {
    std::ifstream in(root_ / "payload.json");
    return json::parse(in);
  }

  fs::path root_;
  FakeService service_;
  LocalJobSettings settings_;
  // The code here has to equal the code in the prepared payload; a payload with other code is
  // rejected before the worker starts.
  const json body_ = {{"code", "print(1)"}, {"drawingId", "d1"}, {"modelOutputKind", "none"}};
};

TEST_F(LocalJob, RewritesThePayloadToLocalCopiesAndUploadsTheResponse) {
  service_.reply("GET", "/d.jex",
                 {.status = 200, .body = "drawing", .content_type = "application/octet-stream"});
  service_.reply("GET", "/s0",
                 {.status = 200, .body = "s0", .content_type = "application/octet-stream"});
  service_.reply("GET", "/s1",
                 {.status = 200, .body = "s1", .content_type = "application/octet-stream"});
  // One external file arrives gzip-compressed and the other plain, so both kinds of body pass
  // through the download.
  service_.reply("GET", "/f",
                 {.status = 200,
                  .body = testing::gzip_of("expanded"),
                  .content_type = "application/octet-stream"});
  service_.reply("GET", "/a",
                 {.status = 200, .body = "plain", .content_type = "application/octet-stream"});
  // Extra members are planted on purpose: "keep" at the top level has to survive, while "other"
  // and the download addresses have to be gone from what the worker sees.
  prepare({{"code", "print(1)"},
           {"keep", 7},
           {"drawingFile", {{"downloadUrl", service_.url("/d.jex")}, {"other", 1}}},
           {"drawingFiles",
            {{{"downloadUrl", service_.url("/s0")}, {"id", "x"}, {"alias", "a"}},
             {{"downloadUrl", service_.url("/s1")}}}},
           {"resolvedFileRefs",
            {{{"downloadUrl", service_.url("/f")},
              {"id", "f"},
              {"sourceName", "f.txt"},
              {"mimeType", "text/plain"}}}},
           {"issueAttachmentRefs", {{{"downloadUrl", service_.url("/a")}, {"id", "a"}}}}});
  auto api = client();
  auto record = run_local_execution_job(api, kPythonPrepareLocalEndpoint, body_, settings_);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ((*record)["status"], "succeeded");
  json payload = seen_payload();
  // The working folder's name is not known beforehand, so it is taken from the payload and then
  // used to build the other expected paths.
  const std::string work =
      fs::path(payload["drawingFile"]["localPath"].get<std::string>()).parent_path().string();
  // Comparing the whole object also catches members that should have been removed. Both reference
  // lists end up in externalFiles under one running index, resolved files first: "f" becomes
  // external-0 and "a" external-1. Names missing from the source appear as null.
  EXPECT_EQ(
      payload,
      (json{{"code", "print(1)"},
            {"keep", 7},
            {"drawingFile", {{"localPath", work + "/drawing.jex"}}},
            {"drawingFiles",
             {{{"alias", "a"}, {"id", "x"}, {"localPath", work + "/sql-drawing-0.jex"}},
              {{"alias", nullptr}, {"id", nullptr}, {"localPath", work + "/sql-drawing-1.jex"}}}},
            {"externalFiles",
             {{{"id", "f"},
               {"localPath", work + "/external-0"},
               {"mimeType", "text/plain"},
               {"sourceName", "f.txt"}},
              {{"id", "a"},
               {"localPath", work + "/external-1"},
               {"mimeType", nullptr},
               {"sourceName", nullptr}}}}}));
  EXPECT_EQ(uploaded(), (json{{"events", {{{"type", "stdout"}, {"content", "hi"}}}},
                              {"result", {{"success", true}}}}));
  // The path was valid while the worker ran; by the time the job returns, the folder and
  // everything else under TMPDIR must be gone.
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

TEST_F(LocalJob, AnEmptyPayloadGetsNullDrawingsAndNoFiles) {
  prepare({{"code", "print(1)"}});
  auto api = client();
  ASSERT_TRUE(
      run_local_execution_job(api, kPythonPrepareLocalEndpoint, body_, settings_).has_value());
  // The absences are not alike: drawingFile is left out altogether, drawingFiles is null and
  // externalFiles is an empty array.
  EXPECT_EQ(
      seen_payload(),
      (json{{"code", "print(1)"}, {"drawingFiles", nullptr}, {"externalFiles", json::array()}}));
}

TEST_F(LocalJob, ReportsFailuresToTheServiceAndThenWaits) {
  struct Case {
    json payload;
    std::string error;
  } cases[] = {
      {{{"code", "print(1)"}, {"resolvedFileRefs", {{{"id", "f"}}}}},
       "Remote API error: Missing external-file download URL"},
      {{{"code", "print(1)"}, {"drawingFile", {{"id", "d"}}}},
       "Remote API error: Missing drawing download URL"},
      {{{"code", "print(1)"}, {"drawingFiles", {{{"id", "d"}}}}},
       "Remote API error: Missing SQL drawing download URL"},
      {{{"code", "import os"}},
       "Remote API error: Local job payload does not match the submitted request"},
      {{{"code", "print(1)"}, {"operation", "export"}},
       "Remote API error: Local job payload does not match the submitted request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // uploaded() insists on a single PUT, so requests from the previous case must be dropped
    // first.
    service_.clear_requests();
    std::error_code ec;
    fs::remove(root_ / "payload.json", ec);
    prepare(c.payload);
    auto api = client();
    auto record = run_local_execution_job(api, kPythonPrepareLocalEndpoint, body_, settings_);
    // The call itself succeeds: the failure travels to the service as the uploaded result, and the
    // record returned is the one the service then reports.
    ASSERT_TRUE(record.has_value()) << record.error().display();
    EXPECT_EQ(uploaded(), (json{{"events", json::array()},
                                {"result", {{"error", c.error}, {"success", false}}}}));
    EXPECT_FALSE(fs::exists(root_ / "payload.json"));  // the worker never ran
  }
}

TEST_F(LocalJob, AnUploadRefusedByTheStorageFails) {
  prepare({{"code", "print(1)"}});
  service_.reply("PUT", "/upload", {.status = 403, .body = "no"});
  auto api = client();
  auto record = run_local_execution_job(api, kPythonPrepareLocalEndpoint, body_, settings_);
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().display(),
            "Remote API error: Local job j1 result upload failed: 403 Forbidden");
  // With no result stored there is nothing to wait for, so the job record must not be requested.
  EXPECT_TRUE(service_.requests_to("/api/cli/v1/jobs/get").empty());
}

TEST_F(LocalJob, WithoutARuntimeNothingIsSent) {
  fs::remove(root_ / "python-runtime.json");
  // Points the user data folder at a path that does not exist, so that a profile installed on the
  // machine cannot stand in for the removed one.
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  prepare({{"code", "print(1)"}});
  auto api = client();
  auto record = run_local_execution_job(api, kPythonPrepareLocalEndpoint, body_, settings_);
  // Unset before the assertions, because a failing ASSERT leaves the test at once and the variable
  // would carry over into later tests.
  unsetenv("XDG_DATA_HOME");
  ASSERT_FALSE(record.has_value());
  EXPECT_EQ(record.error().display(),
            "Python setup profile is missing. Install the Plotvane CLI with the bundled runtime "
            "profile.");
  // Not even the prepare call may go out, which means the runtime is looked up before the service
  // is contacted.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
}  // namespace plotvane::cli
