// A build without the toolkit's web view: there is no window backend.
#include "plotvane/shell/backend.h"

namespace plotvane::shell {

std::unique_ptr<Backend> make_window_backend(std::string& why) {
  why = "this build has no window backend";
  return nullptr;
}

}  // namespace plotvane::shell
