/*
 * Edits a child's environment as an exact list of NAME=value strings. sandbox_child_environment
 * starts from an empty list, copies in the allowed variables of the current process and sets the
 * fixed values last, so that they win. The other editing functions go through exact_environment,
 * which turns an unset list into a full copy of the current environment.
 */
#include "plotvane/runtime/sandbox.h"

#include <algorithm>
#include <string>

#include "plotvane/platform/utf8.h"

namespace plotvane::runtime {

namespace platform = plotvane::platform;

namespace {

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string>& exact_environment(platform::ChildOptions& command) {
  if (!command.environment) command.environment = platform::current_environment();
  return *command.environment;
}

}  // namespace

void copy_allowed_environment(platform::ChildOptions& command,
                              std::span<const std::string_view> allowlist) {
  auto& env = exact_environment(command);
  for (const std::string& entry : platform::current_environment()) {
    std::string_view name = name_of(entry);
    // Equal sizes mean that the entry has no '='. A leading '=', as in "=C:=C:/x", gives an empty
    // name.
    if (name.empty() || name.size() == entry.size() || !platform::utf8::is_valid(name)) continue;
    bool allowed = std::any_of(allowlist.begin(), allowlist.end(), [&](std::string_view a) {
      return equals_ascii_case_insensitive(name, a);
    });
    if (allowed) env.push_back(entry);
  }
}

platform::ChildOptions& sandbox_child_environment(platform::ChildOptions& command) {
  // Must come before the copy: with an unset list, exact_environment would bring in every variable
  // and the allowlist would restrict nothing.
  command.environment.emplace();
  copy_allowed_environment(command, kSandboxAllowlist);
#ifdef PLOTVANE_SANITIZER_CHILD_ENV
  // A sanitized build only: the extension module its Python children import loads only
  // with the sanitizer runtimes preloaded.
  for (std::string_view entry : {PLOTVANE_SANITIZER_CHILD_ENV}) {
    set_environment_variable(command, name_of(entry), entry.substr(entry.find('=') + 1));
  }
#endif
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"PYTHON_SANDBOX_CHILD", "1"},
      {"AWS_EC2_METADATA_DISABLED", "true"},
      {"PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", "870"},
      {"PYTHON_SANDBOX_IFC_THREADS", "4"},
      {"OMP_NUM_THREADS", "4"},
      {"OPENBLAS_NUM_THREADS", "4"},
      {"MKL_NUM_THREADS", "4"}};
  for (const auto& [name, value] : kFixed) set_environment_variable(command, name, value);
  return command;
}

// Names are compared with exact letter case, unlike the allowlist match, and every entry of that
// name goes.
void remove_environment_variable(platform::ChildOptions& command, std::string_view name) {
  auto& env = exact_environment(command);
  std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
}

// Removing first leaves one entry for the name. Neither view may point into the command's own
// list, because the removal can destroy that text before it is used.
void set_environment_variable(platform::ChildOptions& command, std::string_view name,
                              std::string_view value) {
  remove_environment_variable(command, name);
  exact_environment(command).push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace plotvane::runtime
