/*
 * Exports a drawing or model, with the target choosing the route. Local files are exported or
 * rendered in this process; remote ones are requested from the service, whose answer is then
 * either downloaded or printed.
 */
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "commands/service_client.h"
#include "common/targets.h"
#include "output/printers.h"
#include "remote/asset_export.h"
#include "remote/downloads.h"
#include "render/model_export.h"
#include "render/remote_render.h"
#include "render/render_local.h"
#include "render/render_options.h"
#include "render/render_printers.h"

namespace plotvane::cli {

CliResult<void> run_export(const ExportCliArgs& args, Context& ctx) {
  // Comes first so that bad mesh options fail before any file or network work.
  auto mesh = validate_mesh_options(args.format, args.tolerance, args.angular_tolerance);
  if (!mesh) return fail(std::move(mesh).error());

  if (is_local_target(args.target)) {
    auto out = local_export_out_error(args.out);
    if (!out) return fail(std::move(out).error());
    CliResult<RenderResult> result = [&]() -> CliResult<RenderResult> {
      // Formats this check accepts go to the model exporter, with kind and mesh options; the
      // others are rendered from the smaller request below.
      if (check_model_export_format(args.format)) {
        return export_model_element(args.target, *out, args.format, args.target_kind, args.element,
                                    *mesh);
      }
      RemoteRenderArgs request;
      request.target = args.target;
      request.out = *out;
      request.format = args.format;
      request.element = args.element;
      return render_remote_drawing(request, nullptr, local_render_neighbours());
    }();
    if (!result) return fail(std::move(result).error());
    print_export_result(ctx.output, *result);
    return {};
  }

  // Built after the local branch, so exporting a local file needs no client.
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(std::move(client).error());
  std::optional<nlohmann::json> mesh_json;
  // The outer level is the result and the inner one an optional; without mesh options the request
  // gets no JSON for them.
  if (*mesh) mesh_json = mesh_options_json(**mesh);
  auto answer = request_asset_export(*client, args.target, args.target_kind, args.format,
                                     element_ids_from_option(args.element), mesh_json);
  if (!answer) return fail(std::move(answer).error());
  const auto url = string_at(*answer, "/export/download/url");
  // Without --out the answer itself, link included, is the output.
  if (args.out && url) {
    auto downloaded = download_to_file(*url, *args.out);
    if (!downloaded) return fail(std::move(downloaded).error());
    print_remote_export_result(ctx.output, *answer, args.format, *args.out);
    return {};
  }
  print_json_result(ctx.output, *answer);
  return {};
}

}  // namespace plotvane::cli
