/*
 * Recognises command-line arguments that are links with a registered scheme and remembers the
 * current ones. setup() collects them from the program's own arguments; handle_cli_arguments()
 * takes a later set, replaces the list and emits an event.
 */
#include <cctype>

#include "plotvane/shell/plugins.h"

namespace plotvane::shell {

bool DeepLinkPlugin::is_deep_link(const App& app, std::string_view text) const {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    // Only the given text is lowered, so registered schemes must be in lower case.
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  for (const auto& registered : app.context().deep_link_schemes) {
    if (registered == scheme) return true;
  }
  return false;
}

Result<void> DeepLinkPlugin::setup(App& app) {
  std::lock_guard lock(mutex_);
  const auto& args = app.args();
  for (size_t i = 1; i < args.size(); ++i) {
    if (is_deep_link(app, args[i])) current_.push_back(args[i]);
  }
  return {};
}

std::vector<std::string> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void DeepLinkPlugin::handle_cli_arguments(App& app, const std::vector<std::string>& args) {
  // Accepts just a program name and one link.
  if (args.size() != 2 || !is_deep_link(app, args[1])) return;
  {
    // The list is updated before the event and unlocked again, so a listener can call current()
    // and see the new link.
    std::lock_guard lock(mutex_);
    current_ = {args[1]};
  }
  (void)app.emit(std::string(kNewUrlEvent),
                 nlohmann::json::array({args[1]}).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace));
}

}  // namespace plotvane::shell
