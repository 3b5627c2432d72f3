// The inputs of a diff with remote arguments: each remote one exported and downloaded
// into the work folder under its position, local ones passed through.
#include <gtest/gtest.h>

#include "commands/remote_arms.h"
#include "support/fake_service.h"
#include "support/file_text.h"
#include "support/remote_cli.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// Wires a Cli that has a token to a fake service whose export call answers with a download address
// built from the requested id, so "ra" leads to /dl/ra and its bytes. The tests hand argument
// pairs to fetch_diff_inputs, then check the returned paths, the downloaded contents and, through
// paths(), the order of the requests. Recorded requests pile up until clear_requests, so a test
// that checks several calls clears them in between.
struct DiffInputs : ::testing::Test {
  FakeService service;
  testing::RemoteCli scratch;
  Cli cli;
  DiffInputs() {
    cli.api_url = service.base_url();
    cli.token = "tok";
    service.handle("POST", "/api/cli/v1/assets/export",
                   [this](const testing::RecordedRequest& request) {
                     const std::string id = request.json()["drawingId"];
                     return ScriptedReply::json(
                         200, {{"export", {{"download", {{"url", service.url("/dl/" + id)}}}}}});
                   });
    // The two bodies differ so that swapped downloads would show in the file contents.
    service.reply("GET", "/dl/ra", ScriptedReply{.status = 200, .body = "A-bytes"});
    service.reply("GET", "/dl/rb", ScriptedReply{.status = 200, .body = "B-bytes"});
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.path);
    return out;
  }
};

TEST_F(DiffInputs, DownloadsEachRemoteArgumentUnderItsPosition) {
  Context ctx{cli, OutputMode::Human};
  auto both = fetch_diff_inputs({"ra", "rb"}, scratch.home(), ctx);
  ASSERT_TRUE(both) << both.error().display();
  EXPECT_EQ(both->first, (scratch.home() / "0.jex").string());
  EXPECT_EQ(both->second, (scratch.home() / "1.jex").string());
  EXPECT_EQ(read_all(both->first), "A-bytes");
  EXPECT_EQ(read_all(both->second), "B-bytes");
  // The first argument is exported and downloaded before the second is exported; the order is part
  // of what is checked.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/cli/v1/assets/export", "/dl/ra",
                                               "/api/cli/v1/assets/export", "/dl/rb"}));
  // Request 1 is the download of ra: it goes out without the bearer token although cli holds one.
  EXPECT_FALSE(service.requests()[1].header("Authorization"));

  service.clear_requests();
  auto second_only = fetch_diff_inputs({"local.jex", "rb"}, scratch.home(), ctx);
  ASSERT_TRUE(second_only);
  EXPECT_EQ(second_only->first, "local.jex");
  // The name follows the argument's position, not the number of downloads: the single remote
  // argument is second, so it becomes 1.jex.
  EXPECT_EQ(second_only->second, (scratch.home() / "1.jex").string());
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/cli/v1/assets/export", "/dl/rb"}));

  service.clear_requests();
  auto first_only = fetch_diff_inputs({"ra", "b.jex"}, scratch.home(), ctx);
  ASSERT_TRUE(first_only);
  EXPECT_EQ(first_only->first, (scratch.home() / "0.jex").string());
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(DiffInputs, NeedsNoTokenForTwoLocalFilesAndStopsAtTheFirstFailure) {
  Cli unsigned_cli;
  unsigned_cli.api_url = service.base_url();
  Context ctx{unsigned_cli, OutputMode::Human};
  auto local = fetch_diff_inputs({"a.jex", "b.jex"}, scratch.home(), ctx);
  ASSERT_TRUE(local);
  EXPECT_TRUE(service.requests().empty());

  Context signed_in{cli, OutputMode::Human};
  // Takes the place of the 200 reply set in the constructor, so the export of ra succeeds and its
  // download fails.
  service.reply("GET", "/dl/ra", ScriptedReply{.status = 403, .body = "denied"});
  auto failed = fetch_diff_inputs({"ra", "rb"}, scratch.home(), signed_in);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Download returned HTTP 403 Forbidden");
  // No export of rb follows, which shows that the second argument is not started once the first
  // has failed.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/cli/v1/assets/export", "/dl/ra"}));
}

}  // namespace
}  // namespace plotvane::cli
