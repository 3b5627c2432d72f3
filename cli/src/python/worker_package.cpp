#include "python/worker_package.h"

namespace plotvane::cli {

namespace worker_package_bytes {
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
}  // namespace worker_package_bytes

const std::array<PackageFile, kWorkerPackageFileCount>& worker_package_files() {
  using namespace worker_package_bytes;
  static const std::array<PackageFile, kWorkerPackageFileCount> files{{
      {"plotvane_shims.py", file_0},
      {"mermaid.LICENSE", file_1},
      {"mermaid.wasm", file_2},
      {"drawing_dxf.py", file_3},
      {"drawing_inputs.py", file_4},
      {"drawing_patch.py", file_5},
      {"drawing_update_input.py", file_6},
      {"handler.py", file_7},
      {"issue_policy.py", file_8},
      {"lazy_fonts.py", file_9},
      {"local_drawing_rebase.py", file_10},
      {"mermaid_render.py", file_11},
      {"model_modules.py", file_12},
      {"model_output.py", file_13},
      {"patch_validation.py", file_14},
      {"prepare_docker_requirements.py", file_15},
      {"queued_job.py", file_16},
      {"runtime_timing.py", file_17},
      {"sandbox_compat.py", file_18},
      {"sandbox_processes.py", file_19},
      {"shared_runtime.py", file_20},
      {"stack_patch.py", file_21},
      {"worker_main.py", file_22},
  }};
  return files;
}

}  // namespace plotvane::cli
