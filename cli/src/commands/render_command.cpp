/*
 * Renders a drawing to an image by collecting the parsed options in one request for
 * render_remote_drawing. Local and remote targets share this path and differ only in whether a
 * service client is passed. The format is checked before a client is built, the viewport and view
 * options after it.
 */
#include <optional>
#include <vector>

#include "commands/command_table.h"
#include "commands/service_client.h"
#include "common/targets.h"
#include "render/remote_render.h"
#include "render/render_local.h"
#include "render/render_options.h"
#include "render/render_printers.h"
#include "renderer/render_messages.h"

namespace plotvane::cli {

CliResult<void> run_render(const RenderCliArgs& args, Context& ctx) {
  if (!check_render_format(args.format))
    return fail(render_messages::unsupported_render_format(args.format));
  // Stays empty for a local target, which therefore needs no token; the render call then receives
  // a null pointer.
  std::optional<ApiClient> client;
  if (!is_local_target(args.target)) {
    auto built = build_api_client(ctx.cli);
    if (!built) return fail(std::move(built).error());
    client.emplace(std::move(*built));
  }
  auto viewport = parse_viewport(args.viewport);
  if (!viewport) return fail(std::move(viewport).error());
  auto view_config = parse_model_view_options(args.view_config, args.view, args.element);
  if (!view_config) return fail(std::move(view_config).error());
  // The test above asks whether parsing failed; `*viewport` asks whether a viewport was given at
  // all.
  if (*viewport && args.element) return fail(render_messages::viewport_with_element());

  RemoteRenderArgs request;
  request.width = args.width;
  request.height = args.height;
  request.target = args.target;
  request.out = args.out;
  request.format = args.format;
  request.background = args.background;
  request.element = args.element;
  request.viewport = *viewport;
  request.view_config = std::move(*view_config);
  auto result =
      render_remote_drawing(request, client ? &*client : nullptr, local_render_neighbours());
  if (!result) return fail(std::move(result).error());
  print_render_result(ctx.output, *result);
  return {};
}

}  // namespace plotvane::cli
