// The environment of sandboxed Python children: a short allowlist of this process's
// variables and seven fixed ones, nothing else.
#pragma once

#include <span>
#include <string_view>

#include "plotvane/platform/child_process.h"

namespace plotvane::runtime {

// The variables copied from this process, compared ignoring the case of ASCII letters.
inline constexpr std::string_view kSandboxAllowlist[] = {
    "PATH",   "SYSTEMROOT", "WINDIR",          "TEMP",   "TMP", "TMPDIR", "LANG",
    "LC_ALL", "TZ",         "LD_LIBRARY_PATH", "DISPLAY"};

// Replaces the command's environment: clears it (variables set on it before are gone),
// copies the allowlisted variables of this process (names as written, values as bytes;
// names that are not UTF-8 are skipped), then sets PYTHON_SANDBOX_CHILD=1,
// AWS_EC2_METADATA_DISABLED=true, PYTHON_SANDBOX_MAX_RUNTIME_SECONDS=870,
// PYTHON_SANDBOX_IFC_THREADS=4, OMP_NUM_THREADS=4, OPENBLAS_NUM_THREADS=4 and
// MKL_NUM_THREADS=4, in this order. Returns the same command; the caller adds its own
// variables afterwards with set_environment_variable. A sanitized build also sets the
// sanitizer's preload (PLOTVANE_SANITIZER_CHILD_ENV) ahead of the fixed variables.
platform::ChildOptions& sandbox_child_environment(platform::ChildOptions& command);

// Copies the variables of this process whose names match `allowlist` (ASCII case
// ignored) onto the command's environment.
void copy_allowed_environment(platform::ChildOptions& command,
                              std::span<const std::string_view> allowlist);

// Sets NAME=value on the command's environment (making it exact, from this process's
// environment, when it was inherited); a variable of the same name set before is
// replaced, so the value set last wins.
void set_environment_variable(platform::ChildOptions& command, std::string_view name,
                              std::string_view value);
// Removes the variable of exactly this name, if set.
void remove_environment_variable(platform::ChildOptions& command, std::string_view name);

}  // namespace plotvane::runtime
