// The render dispatcher: a local drawing goes to the local render; a remote one is
// either exported as a drawing document and rendered locally (when the tool is
// installed with its runtime profile), or rendered by the service, with the
// service's screenshot as the one fallback for plain PNG or WebP images.
//
// The runtime-profile probe is a parameter: the rendering code supplies it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "errors/cli_error.h"
#include "output/records.h"
#include "remote/api_client.h"
#include "remote/downloads.h"

namespace plotvane::cli {

struct RemoteRenderArgs {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string target;
  std::string out;
  std::string format;
  std::optional<std::string> background;
  std::optional<std::string> element;
  std::optional<Viewport> viewport;
  std::optional<nlohmann::json> view_config;
};

using RenderClock = std::chrono::steady_clock;

// Whether the installed runtime profile lies beside the executable.
using RuntimeProfileProbe = std::function<bool()>;

struct RenderNeighbours {
  RuntimeProfileProbe has_runtime_profile;
  DownloadSettings downloads{};
};

// `render_remote_drawing`. `client` is null when no bearer token was resolved.
CliResult<RenderResult> render_remote_drawing(const RemoteRenderArgs& args, ApiClient* client,
                                              const RenderNeighbours& neighbours);

}  // namespace plotvane::cli
