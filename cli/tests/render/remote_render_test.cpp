// The render dispatcher over its three roads, with stand-ins for the local render
// and the runtime-profile probe.
#include "render/remote_render.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/cli_runner.h"
#include "support/fake_service.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeService;
using testing::ScratchDir;
using testing::ScriptedReply;

struct RenderFixture : ::testing::Test {
  FakeService service;
  ScratchDir dir;
  std::vector<RemoteRenderArgs> local_calls;
  std::vector<std::string> local_copies;  // what the local render found at its target
  bool profile = false;

  RenderNeighbours neighbours() {
    RenderNeighbours n;
    n.render_local = [this](const RemoteRenderArgs& args,
                            RenderClock::time_point) -> CliResult<RenderResult> {
      local_calls.push_back(args);
      std::string copy;
      if (fs::is_regular_file(args.target)) {
        std::ifstream in(args.target, std::ios::binary);
        copy.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      local_copies.push_back(copy);
      RenderResult result;
      result.target = args.target;
      result.format = args.format;
      result.output_path = args.out;
      result.size_bytes = 42;
      result.source = "local-document-renderer";
      result.time_ms = 7;
      return result;
    };
    n.has_runtime_profile = [this] { return profile; };
    return n;
  }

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
  a.target = "plan.jex";
  auto result = render_remote_drawing(a, nullptr, neighbours());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source, "local-document-renderer");
  a.target = dir.path().string();  // an existing folder counts as local
  ASSERT_TRUE(render_remote_drawing(a, nullptr, neighbours()));
  EXPECT_EQ(local_calls.size(), 2u);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(RenderFixture, RefusesARemoteTargetWithoutAClient) {
  auto a = args();
  a.target = "PLAN.JEX";
  auto result = render_remote_drawing(a, nullptr, neighbours());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CliError::Kind::Auth);
  EXPECT_EQ(result.error().exit_code(), 2);
  EXPECT_EQ(result.error().message(), "Rendering a remote drawing requires authentication.");
  EXPECT_TRUE(local_calls.empty());
}

TEST_F(RenderFixture, RendersADownloadedSnapshotWhenTheRuntimeProfileIsInstalled) {
  profile = true;
  service.api(
      "assets/export",
      ScriptedReply::json(200, {{"export", {{"download", {{"url", service.url("/dl/snap")}}}}}}));
  service.reply("GET", "/dl/snap", ScriptedReply{.status = 200, .body = "SNAPSHOT"});
  auto client = *ApiClient::create(service.base_url(), "tok");
  auto a = args();
  a.width = 640;
  auto result = render_remote_drawing(a, &client, neighbours());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->target, "remote-drawing");
  EXPECT_EQ(result->source, "desktop-sandbox-remote-snapshot");
  ASSERT_EQ(local_calls.size(), 1u);
  EXPECT_EQ(local_copies[0], "SNAPSHOT");
  EXPECT_EQ(fs::path(local_calls[0].target).filename(), "drawing.jex");
  EXPECT_EQ(local_calls[0].width, 640u);
  EXPECT_FALSE(fs::exists(fs::path(local_calls[0].target).parent_path()));  // the sandbox is gone
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/cli/v1/assets/export", "/dl/snap"}));
  EXPECT_EQ(
      service.requests()[0].body,
      R"({"drawingId":"remote-drawing","exportMode":"plot","format":"jex","target":"drawing"})");
  EXPECT_FALSE(service.requests()[1].header("Authorization"));

  service.api("assets/export", ScriptedReply::json(200, {{"export", json::object()}}));
  auto missing = render_remote_drawing(a, &client, neighbours());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CliError::Kind::General);
  EXPECT_EQ(missing.error().message(), "Backend did not return a drawing snapshot");
  EXPECT_EQ(local_calls.size(), 1u);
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
  a.viewport = Viewport{1, 2, 3, 4};
  a.view_config = json{{"cameraPreset", "iso"}};
  auto result = render_remote_drawing(a, &client, neighbours());
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->source, "remote-service");
  EXPECT_EQ(result->size_bytes, 7u);
  EXPECT_EQ(result->width, 100u);
  EXPECT_EQ(result->height, 50u);
  EXPECT_EQ(result->output_path, a.out);
  EXPECT_EQ(result->format, "svg");
  EXPECT_EQ(
      service.requests()[0].body,
      R"({"backgroundColor":"#fff","drawingId":"remote-drawing","elementIds":["el1"],"exportMode":"plot",)"
      R"("format":"svg","height":50,"target":"element","viewConfig":{"cameraPreset":"iso"},)"
      R"("viewport":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},"width":100})");
  EXPECT_TRUE(local_calls.empty());
}

TEST_F(RenderFixture, FallsBackToTheScreenshotOnlyForPlainPngAndWebp) {
  const json no_address = {{"export", {{"status", "none"}}}};
  service.api("assets/export", ScriptedReply::json(200, no_address));
  service.api("drawings/screenshot",
              ScriptedReply::json(
                  200, {{"screenshot", {{"download", {{"url", service.url("/dl/shot")}}}}}}));
  service.reply("GET", "/dl/shot", ScriptedReply{.status = 200, .body = "SHOT"});
  auto client = *ApiClient::create(service.base_url(), "tok");

  auto webp = args("webp");
  webp.width = 10;
  auto shot = render_remote_drawing(webp, &client, neighbours());
  ASSERT_TRUE(shot) << shot.error().display();
  EXPECT_EQ(shot->source, "remote-screenshot");
  EXPECT_EQ(shot->size_bytes, 4u);
  EXPECT_EQ(service.requests_to("/api/cli/v1/drawings/screenshot").at(0).body,
            R"({"drawingId":"remote-drawing","responseMode":"presigned-url","width":10})");

  const std::string refusal = R"(Failed to render remote drawing: {"export":{"status":"none"}})";
  auto jpeg = args("jpeg");
  auto png_element = args("png");
  png_element.element = "e";
  auto png_viewport = args("png");
  png_viewport.viewport = Viewport{0, 0, 1, 1};
  for (const auto& a : {jpeg, png_element, png_viewport}) {
    service.clear_requests();
    auto result = render_remote_drawing(a, &client, neighbours());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CliError::Kind::Render);
    EXPECT_EQ(result.error().exit_code(), 5);
    EXPECT_EQ(result.error().message(), refusal);
    EXPECT_TRUE(service.requests_to("/api/cli/v1/drawings/screenshot").empty());
  }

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
  EXPECT_EQ(service.requests().size(), 1u);
  profile = true;
  service.clear_requests();
  ASSERT_FALSE(render_remote_drawing(args("png"), &client, neighbours()));
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
}  // namespace plotvane::cli
