# Included by cli/CMakeLists.txt: the local Python execution layer needs the managed
# runtime package and carries the worker package inside the tool, byte for byte, in
# package order (python/worker_package.cpp lists the same order).
set(cli_worker_package_files
    plotvane_shims.py mermaid.LICENSE mermaid.wasm drawing_dxf.py drawing_inputs.py drawing_job.py
    drawing_patch.py drawing_update_input.py handler.py issue_policy.py job_events.py
    job_execution.py job_inputs.py job_outputs.py job_runner.py job_workspace.py lazy_fonts.py
    local_drawing_rebase.py mermaid_render.py model_modules.py model_output.py patch_validation.py
    prepare_docker_requirements.py queued_job.py runtime_timing.py
    sandbox_compat.py sandbox_guards.py sandbox_processes.py shim_fonts.py shim_ifc_preview.py
    shim_jex_model.py shim_model_files.py shim_ocp.py shim_optional.py stack_patch.py worker_json.py
    worker_main.py worker_process.py)
set(cli_embed_args "")
set(cli_worker_index 0)
foreach(f IN LISTS cli_worker_package_files)
  list(APPEND cli_embed_args file_${cli_worker_index} ${CMAKE_CURRENT_SOURCE_DIR}/worker/package/${f})
  math(EXPR cli_worker_index "${cli_worker_index} + 1")
endforeach()
set(cli_worker_embedded ${CMAKE_CURRENT_BINARY_DIR}/worker_package_embedded.cpp)
embed_binary_files(${cli_worker_embedded} plotvane::cli::worker_package_bytes ${cli_embed_args})
target_sources(plotvane_cli_core PRIVATE ${cli_worker_embedded})
if(NOT TARGET plotvane_runtime)
  message(FATAL_ERROR "The cli component needs the runtime component (PLOTVANE_COMPONENTS)")
endif()
target_link_libraries(plotvane_cli_core PUBLIC plotvane_runtime)
