#include "plotvane/platform/child_process.h"

#include <cerrno>

namespace plotvane::platform {

ExitStatus ExitStatus::from_wait_status(int) { return {}; }
std::expected<ChildProcess, PlatformError> ChildProcess::spawn(const ChildOptions&) {
  return std::unexpected(PlatformError::from_errno(ENOSYS));
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept {}
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept { return *this; }
ChildProcess::~ChildProcess() = default;
std::expected<std::optional<ExitStatus>, PlatformError> ChildProcess::try_wait() { return std::nullopt; }
std::expected<ExitStatus, PlatformError> ChildProcess::wait() { return ExitStatus{}; }
std::expected<std::optional<ExitStatus>, PlatformError> ChildProcess::wait_for(std::chrono::milliseconds) {
  return std::nullopt;
}
std::expected<void, PlatformError> ChildProcess::kill_group(int) { return {}; }
void ChildProcess::terminate_and_reap() noexcept {}
std::expected<pid_t, PlatformError> spawn_detached(const ChildOptions&) {
  return std::unexpected(PlatformError::from_errno(ENOSYS));
}
std::expected<RunResult, PlatformError> run(const ChildOptions&, std::string_view,
                                            std::optional<std::chrono::milliseconds>) {
  return std::unexpected(PlatformError::from_errno(ENOSYS));
}
std::vector<std::string> current_environment() { return {}; }
std::optional<std::filesystem::path> find_program(std::string_view) { return std::nullopt; }

}  // namespace plotvane::platform
