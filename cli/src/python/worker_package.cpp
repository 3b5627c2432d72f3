/*
 * Pairs the name of each worker file with its embedded bytes and hands the table out in one fixed
 * order. The pairing is by position, file_0 to file_37. The cache walks this table to compute the
 * package key, to write the files out and to check an entry, so a change here reaches all three.
 */
#include "python/worker_package.h"

namespace plotvane::cli {

namespace worker_package_bytes {
// These must keep extern: without it a const at namespace scope has internal linkage, and each
// line would define an empty view here instead of naming the embedded bytes.
extern const std::string_view file_0;
extern const std::string_view file_1;
extern const std::string_view file_2;
extern const std::string_view file_3;
extern const std::string_view file_4;
extern const std::string_view file_5;
extern const std::string_view file_6;
extern const std::string_view file_7;
extern const std::string_view file_8;
extern const std::string_view file_9;
extern const std::string_view file_10;
extern const std::string_view file_11;
extern const std::string_view file_12;
extern const std::string_view file_13;
extern const std::string_view file_14;
extern const std::string_view file_15;
extern const std::string_view file_16;
extern const std::string_view file_17;
extern const std::string_view file_18;
extern const std::string_view file_19;
extern const std::string_view file_20;
extern const std::string_view file_21;
extern const std::string_view file_22;
extern const std::string_view file_23;
extern const std::string_view file_24;
extern const std::string_view file_25;
extern const std::string_view file_26;
extern const std::string_view file_27;
extern const std::string_view file_28;
extern const std::string_view file_29;
extern const std::string_view file_30;
extern const std::string_view file_31;
extern const std::string_view file_32;
extern const std::string_view file_33;
extern const std::string_view file_34;
extern const std::string_view file_35;
extern const std::string_view file_36;
extern const std::string_view file_37;
}  // namespace worker_package_bytes

// Reordering or renaming alone changes the package key, which hashes name, size and bytes in table
// order, so cached entries miss and are made again. Names must hold no white space, because the
// cache reads its digest list back split at it.
const std::array<PackageFile, kWorkerPackageFileCount>& worker_package_files() {
  using namespace worker_package_bytes;
  // One initializer too many fails to compile, but one too few leaves a last element with empty
  // name and bytes, so kWorkerPackageFileCount must change with the list.
  static const std::array<PackageFile, kWorkerPackageFileCount> files{{
      {"plotvane_shims.py", file_0},
      {"mermaid.LICENSE", file_1},
      {"mermaid.wasm", file_2},
      {"drawing_dxf.py", file_3},
      {"drawing_inputs.py", file_4},
      {"drawing_job.py", file_5},
      {"drawing_patch.py", file_6},
      {"drawing_update_input.py", file_7},
      {"handler.py", file_8},
      {"issue_policy.py", file_9},
      {"job_events.py", file_10},
      {"job_execution.py", file_11},
      {"job_inputs.py", file_12},
      {"job_outputs.py", file_13},
      {"job_runner.py", file_14},
      {"job_workspace.py", file_15},
      {"lazy_fonts.py", file_16},
      {"local_drawing_rebase.py", file_17},
      {"mermaid_render.py", file_18},
      {"model_modules.py", file_19},
      {"model_output.py", file_20},
      {"patch_validation.py", file_21},
      {"prepare_docker_requirements.py", file_22},
      {"queued_job.py", file_23},
      {"runtime_timing.py", file_24},
      {"sandbox_compat.py", file_25},
      {"sandbox_guards.py", file_26},
      {"sandbox_processes.py", file_27},
      {"shim_fonts.py", file_28},
      {"shim_ifc_preview.py", file_29},
      {"shim_jex_model.py", file_30},
      {"shim_model_files.py", file_31},
      {"shim_ocp.py", file_32},
      {"shim_optional.py", file_33},
      {"stack_patch.py", file_34},
      {"worker_json.py", file_35},
      {"worker_main.py", file_36},
      {"worker_process.py", file_37},
  }};
  return files;
}

}  // namespace plotvane::cli
