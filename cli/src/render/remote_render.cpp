/*
 * Decides where a drawing is rendered and returns the same kind of result from each route. A local
 * target goes straight to render_local. A remote one needs a client and then takes one of two
 * routes: fetch a snapshot of the drawing and render that copy here, or have the service render it
 * and download the picture. The clock starts once, before the choice, and is handed down, so the
 * time reported for a service render includes its requests and download.
 */
#include "render/remote_render.h"

#include "common/targets.h"
#include "output/json_text.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/temp_files.h"
#include "remote/asset_export.h"
#include "remote/remote_messages.h"
#include "render/render_local.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;

std::uint64_t elapsed_ms(RenderClock::time_point start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(RenderClock::now() - start);
  // Clamped before the cast, since a negative count would turn into a huge unsigned value.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()));
}

// Works on a copy of the arguments in which only the target differs: it names the downloaded
// snapshot. The result then gets the remote target back and its own source label, so callers do
// not see the temporary path as the target.
CliResult<RenderResult> render_snapshot_locally(const RemoteRenderArgs& args, ApiClient& client,
                                                const RenderNeighbours& neighbours,
                                                RenderClock::time_point start) {
  auto sandbox = platform::TempDir::create(platform::temp_dir(), ".tmpXXXXXX");
  if (!sandbox) return fail(io_error_from(sandbox.error()));
  auto answer =
      request_asset_export(client, args.target, "drawing", "jex", std::nullopt, std::nullopt);
  if (!answer) return fail(answer.error());
  const auto url = string_at(*answer, "/export/download/url");
  if (!url) return fail(CliError::general(std::string(messages::no_drawing_snapshot())));
  const auto copy = sandbox->path() / "drawing.jex";
  if (auto downloaded = download_to_file(*url, copy, neighbours.downloads); !downloaded) {
    return fail(downloaded.error());
  }
  RemoteRenderArgs local = args;
  local.target = copy.string();
  auto result = render_local(local, start);
  if (!result) return result;
  result->target = args.target;
  result->source = "desktop-sandbox-remote-snapshot";
  return result;
}

// Optional settings are added only when given, so an absent width is a missing key, not a null or
// a zero. Without an element the target is "drawing" and no elementIds are sent.
json service_render_body(const RemoteRenderArgs& args) {
  json body = {{"drawingId", args.target},
               {"target", args.element ? "element" : "drawing"},
               {"format", args.format},
               {"exportMode", "plot"}};
  if (args.element) body["elementIds"] = json::array({*args.element});
  if (args.width) body["width"] = *args.width;
  if (args.height) body["height"] = *args.height;
  if (args.background) body["backgroundColor"] = *args.background;
  if (args.viewport) body["viewport"] = record_generic(*args.viewport);
  if (args.view_config) body["viewConfig"] = *args.view_config;
  return body;
}

json screenshot_body(const RemoteRenderArgs& args) {
  json body = {{"drawingId", args.target}, {"responseMode", "presigned-url"}};
  if (args.width) body["width"] = *args.width;
  if (args.height) body["height"] = *args.height;
  if (args.background) body["backgroundColor"] = *args.background;
  return body;
}

CliResult<RenderResult> downloaded_result(const RemoteRenderArgs& args, const std::string& url,
                                          const char* source, const RenderNeighbours& neighbours,
                                          RenderClock::time_point start) {
  auto size = download_to_file(url, args.out, neighbours.downloads);
  if (!size) return fail(size.error());
  RenderResult result;
  result.target = args.target;
  result.format = args.format;
  result.output_path = args.out;
  result.size_bytes = *size;
  result.width = args.width;
  result.height = args.height;
  result.source = source;
  result.time_ms = elapsed_ms(start);
  return result;
}

CliResult<RenderResult> render_on_service(const RemoteRenderArgs& args, ApiClient& client,
                                          const RenderNeighbours& neighbours,
                                          RenderClock::time_point start) {
  auto answer = api_request(client, "assets/export", service_render_body(args));
  // A failed request ends the render here; the screenshot is tried only when the service answered
  // without a download URL.
  if (!answer) return fail(answer.error());
  if (auto url = string_at(*answer, "/export/download/url")) {
    return downloaded_result(args, *url, "remote-service", neighbours, start);
  }
  // The screenshot request carries neither an element nor a viewport, so a render that asks for
  // either must not fall back to it: a PNG of one element ends in the error below instead.
  const bool plain_image =
      (args.format == "png" || args.format == "webp") && !args.element && !args.viewport;
  if (plain_image) {
    auto shot = api_request(client, "drawings/screenshot", screenshot_body(args));
    if (!shot) return fail(shot.error());
    if (auto url = string_at(*shot, "/screenshot/download/url")) {
      return downloaded_result(args, *url, "remote-screenshot", neighbours, start);
    }
  }
  return fail(
      CliError::render(messages::remote_render_failed(json_text(*answer, JsonLayout::Compact))));
}

}  // namespace

CliResult<RenderResult> render_remote_drawing(const RemoteRenderArgs& args, ApiClient* client,
                                              const RenderNeighbours& neighbours) {
  const auto start = RenderClock::now();
  // Checked before the client, so a local drawing renders without a token.
  if (is_local_target(args.target)) return render_local(args, start);
  if (client == nullptr)
    return fail(CliError::auth(std::string(messages::remote_render_needs_auth())));
  // Calling an empty std::function would throw, so a probe that was not supplied counts as no
  // profile and leads to the service.
  if (neighbours.has_runtime_profile && neighbours.has_runtime_profile()) {
    return render_snapshot_locally(args, *client, neighbours, start);
  }
  return render_on_service(args, *client, neighbours, start);
}

}  // namespace plotvane::cli
