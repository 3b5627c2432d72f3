// The local render: a drawing document, or one element of it, drawn by the renderer into
// one output file; DXF written by the worker; or a model element's stored code copied
// out. The output file is replaced in one rename only once its new content is complete.
#pragma once

#include "errors/cli_error.h"
#include "output/records.h"
#include "render/remote_render.h"

namespace plotvane::cli {

// `render_local`: `args.target` is the drawing's path; `time_ms` counts from `started`.
CliResult<RenderResult> render_local(const RemoteRenderArgs& args, RenderClock::time_point started);

// The render dispatcher's neighbours as the tool runs them: the installed runtime
// profile's probe.
RenderNeighbours local_render_neighbours();

}  // namespace plotvane::cli
