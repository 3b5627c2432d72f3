/*
 * Provides a plugin that has a name and adds no behaviour of its own beyond what the Plugin base
 * class does.
 */
#include "plotvane/shell/plugins.h"

namespace plotvane::shell {

namespace {

class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Plugin> named_plugin(std::string name) {
  return std::make_unique<NamedPlugin>(std::move(name));
}

}  // namespace plotvane::shell
