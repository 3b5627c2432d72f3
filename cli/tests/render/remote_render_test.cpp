// The render dispatcher over its three roads, with the stand-in renderer behind the local
// render and a stand-in for the runtime-profile probe.
#include "render/remote_render.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "local/local_fixtures.h"
#include "support/cli_runner.h"
#include "support/fake_service.h"
#include "support/file_text.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::ScratchDir;
using testing::ScriptedReply;

// What the stand-in renderer writes for a whole drawing in PNG.
const std::string kRenderedPng = "\x89PNG\r\n\x1a\nstand-in png None";

struct RenderFixture : ::testing::Test {
  FakeService service;
  ScratchDir dir;
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // declaration.
  fs::path job = dir.path() / "job.json";  // the last job the renderer was given
  bool profile = false;

  // Both variables are set before each test body, and setenv copies the strings, so the pointer
  // from job need not outlive the call.
  void SetUp() override {
    ::setenv("PLOTVANE_RENDERER_PATH", PLOTVANE_CLI_SOURCE_DIR "/tests/stand_ins/plotvane-render",
             1);
    ::setenv("PLOTVANE_STAND_IN_RECORD", job.c_str(), 1);
  }
  // The environment belongs to the whole process, so the variables are removed lest later tests
  // find them.
  void TearDown() override {
    ::unsetenv("PLOTVANE_RENDERER_PATH");
    ::unsetenv("PLOTVANE_STAND_IN_RECORD");
  }

  // The probe reads `profile` when it is called, not when it is made. It holds a pointer to the
  // fixture, so it must not outlive the test.
  RenderNeighbours neighbours() {
    RenderNeighbours n;
    n.has_runtime_profile = [this] { return profile; };
    return n;
  }

  // The default target is no existing path and so counts as remote. Tests change single fields of
  // the returned copy.
  RemoteRenderArgs args(std::string format = "png") {
    RemoteRenderArgs a;
    a.target = "remote-drawing";
    a.out = (dir.path() / "out.img").string();
    a.format = std::move(format);
    return a;
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : service.requests()) out.push_back(request.path);
    return out;
  }
};

TEST_F(RenderFixture, RendersLocalTargetsLocallyWithoutTheService) {
  auto a = args();
  // A real drawing file on disk takes the local road, which needs no client; hence the null
  // pointer below.
  a.target = testing::make_drawing(dir.path() / "plan.jex").string();
  auto result = render_remote_drawing(a, nullptr, neighbours());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->source, "local-document-renderer");
  EXPECT_EQ(read_all(a.out), kRenderedPng);
  // Drops the first render's record, so that the last check proves the folder never got as far as
  // the renderer.
  fs::remove(job);
  a.target = dir.path().string();  // an existing folder counts as local: no sign-in asked
  auto folder = render_remote_drawing(a, nullptr, neighbours());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().display(),
            "Local .jex file error: Failed to decompress .jex file " + a.target +
                ": Is a directory (os error 21). Is it a valid .jex file?");
  EXPECT_FALSE(fs::exists(job));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RenderFixture, RefusesARemoteTargetWithoutAClient) {
  auto a = args();
  // No such file is made here, and the ending in capitals does not make the name local. The
  // missing client is then reported before any rendering starts.
  a.target = "PLAN.JEX";
  auto result = render_remote_drawing(a, nullptr, neighbours());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CliError::Kind::Auth);
  EXPECT_EQ(result.error().exit_code(), 2);
  EXPECT_EQ(result.error().message(), "Rendering a remote drawing requires authentication.");
  EXPECT_FALSE(fs::exists(job));
}

TEST_F(RenderFixture, RendersADownloadedSnapshotWhenTheRuntimeProfileIsInstalled) {
  profile = true;
  // The snapshot must be a genuine drawing, because on this road the local renderer's side opens
  // it.
  const std::string snapshot = read_all(testing::make_drawing(dir.path() / "snapshot.jex"));
  service.api(
      "assets/export",
      ScriptedReply::json(200, {{"export", {{"download", {{"url", service.url("/dl/snap")}}}}}}));
  service.reply("GET", "/dl/snap", ScriptedReply{.status = 200, .body = snapshot});
  auto client = *ApiClient::create(service.base_url(), "tok");
  auto a = args();
  a.width = 640;
  auto result = render_remote_drawing(a, &client, neighbours());
  ASSERT_TRUE(result) << result.error().display();
  // The result names the drawing the caller asked for, not the temporary copy that was rendered.
  EXPECT_EQ(result->target, "remote-drawing");
  EXPECT_EQ(result->source, "desktop-sandbox-remote-snapshot");
  EXPECT_EQ(read_all(a.out), kRenderedPng);
  // The job record outlives the sandbox, so the copy's path can still be read after its folder has
  // been removed.
  const json given = json::parse(read_all(job));
  const fs::path copy = given.at("inputPath").get<std::string>();
  EXPECT_EQ(copy.filename(), "drawing.jex");
  EXPECT_EQ(given.at("width"), 640);
  EXPECT_FALSE(fs::exists(copy.parent_path()));  // the sandbox is gone
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/cli/v1/assets/export", "/dl/snap"}));
  // The service is asked for the drawing itself, not for a picture. The width of 640 is therefore
  // absent here and appears in the renderer's job instead.
  EXPECT_EQ(
      service.requests()[0].body,
      R"({"drawingId":"remote-drawing","exportMode":"plot","format":"jex","target":"drawing"})");
  // The download goes out without the bearer token, even though its address is on the same host as
  // the API.
  EXPECT_FALSE(service.requests()[1].header("Authorization"));

  // Without this the record of the first render would remain and hide whether the second one
  // reached the renderer.
  fs::remove(job);
  // A success status without a download address must still end in an error on the snapshot road,
  // here of the General kind.
  service.api("assets/export", ScriptedReply::json(200, {{"export", json::object()}}));
  auto missing = render_remote_drawing(a, &client, neighbours());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CliError::Kind::General);
  EXPECT_EQ(missing.error().message(), "Backend did not return a drawing snapshot");
  EXPECT_FALSE(fs::exists(job));
}

TEST_F(RenderFixture, DownloadsTheServiceRenderWithTheRequestedSize) {
  service.api(
      "assets/export",
      ScriptedReply::json(200, {{"export", {{"download", {{"url", service.url("/dl/r")}}}}}}));
  service.reply("GET", "/dl/r", ScriptedReply{.status = 200, .body = "PNGDATA"});
  auto client = *ApiClient::create(service.base_url(), "tok");
  auto a = args("svg");
  a.width = 100;
  a.height = 50;
  a.background = "#fff";
  a.element = "el1";
  // The order is x, y, width, height, as the request body below shows. These values are floating
  // point and print as 1.0, while the picture's width and height are integers.
  a.viewport = Viewport{1, 2, 3, 4};
  a.view_config = json{{"cameraPreset", "iso"}};
  auto result = render_remote_drawing(a, &client, neighbours());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->source, "remote-service");
  // The 7 bytes of "PNGDATA" are stored as they come; nothing checks them against the svg that was
  // asked for.
  EXPECT_EQ(result->size_bytes, 7u);
  EXPECT_EQ(result->width, 100u);
  EXPECT_EQ(result->height, 50u);
  EXPECT_EQ(result->output_path, a.out);
  EXPECT_EQ(result->format, "svg");
  // Setting an element does two things here: it fills elementIds and turns the target from
  // "drawing" to "element".
  EXPECT_EQ(
      service.requests()[0].body,
      R"({"backgroundColor":"#fff","drawingId":"remote-drawing","elementIds":["el1"],"exportMode":"plot",)"
      R"("format":"svg","height":50,"target":"element","viewConfig":{"cameraPreset":"iso"},)"
      R"("viewport":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},"width":100})");
  EXPECT_FALSE(fs::exists(job));
}

TEST_F(RenderFixture, FallsBackToTheScreenshotOnlyForPlainPngAndWebp) {
  // The fallback starts from an answer that succeeds but holds no download address. A failed
  // request is another case, tested below.
  const json no_address = {{"export", {{"status", "none"}}}};
  service.api("assets/export", ScriptedReply::json(200, no_address));
  service.api("drawings/screenshot",
              ScriptedReply::json(
                  200, {{"screenshot", {{"download", {{"url", service.url("/dl/shot")}}}}}}));
  service.reply("GET", "/dl/shot", ScriptedReply{.status = 200, .body = "SHOT"});
  auto client = *ApiClient::create(service.base_url(), "tok");

  // A width does not stand in the way of the screenshot; it is passed on in the request.
  auto webp = args("webp");
  webp.width = 10;
  auto shot = render_remote_drawing(webp, &client, neighbours());
  ASSERT_TRUE(shot) << shot.error().display();
  EXPECT_EQ(shot->source, "remote-screenshot");
  EXPECT_EQ(shot->size_bytes, 4u);
  EXPECT_EQ(service.requests_to("/api/cli/v1/drawings/screenshot").at(0).body,
            R"({"drawingId":"remote-drawing","responseMode":"presigned-url","width":10})");

  // The refusal quotes the export answer in compact form, so the user sees what the service said.
  const std::string refusal = R"(Failed to render remote drawing: {"export":{"status":"none"}})";
  auto jpeg = args("jpeg");
  auto png_element = args("png");
  png_element.element = "e";
  auto png_viewport = args("png");
  png_viewport.viewport = Viewport{0, 0, 1, 1};
  // Each case breaks one condition: jpeg by its format, the two png cases by an element or a
  // viewport. The screenshot reply is still scripted and would succeed, so the refusal shows it
  // was not tried.
  for (const auto& a : {jpeg, png_element, png_viewport}) {
    service.clear_requests();
    auto result = render_remote_drawing(a, &client, neighbours());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::Render);
    EXPECT_EQ(result.error().exit_code(), 5);
    EXPECT_EQ(result.error().message(), refusal);
    EXPECT_TRUE(service.requests_to("/api/cli/v1/drawings/screenshot").empty());
  }

  // Here the address sits directly under "screenshot" instead of under "download", so it does not
  // count. The error still quotes the export answer, not this one.
  service.api("drawings/screenshot", ScriptedReply::json(200, {{"screenshot", {{"url", "x"}}}}));
  auto no_shot = render_remote_drawing(args("png"), &client, neighbours());
  ASSERT_FALSE(no_shot);
  EXPECT_EQ(no_shot.error().message(), refusal);
}

TEST_F(RenderFixture, PassesRequestFailuresOnWithoutAnotherRoad) {
  service.api("assets/export", ScriptedReply::json(500, {{"error", "down"}}));
  auto client = *ApiClient::create(service.base_url(), "tok");
  auto result = render_remote_drawing(args("png"), &client, neighbours());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "down (HTTP 500 Internal Server Error at " +
                                          service.url("/api/cli/v1/assets/export") + ")");
  // One request in total means neither a retry nor a call for a screenshot, though a plain png
  // would qualify for one.
  EXPECT_EQ(service.requests().size(), 1u);
  // With the profile installed the failing request is the one for the snapshot, and it does not
  // fall back to the service's own render.
  profile = true;
  service.clear_requests();
  ASSERT_FALSE(render_remote_drawing(args("png"), &client, neighbours()));
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace plotvane::cli
