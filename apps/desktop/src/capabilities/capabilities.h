// The capability set of the application's windows: the module and plugin commands the
// windows "main" and "window-*" may call from the application's own pages, and the URL
// and path scopes they run with. A constant; the shell builds its authority from it.
#pragma once

#include <string>
#include <vector>

#include "plotvane/shell/capabilities.h"

namespace plotvane::app {

// The domains of the HTTP scope, set when the application is built.
struct ScopeDomains {
  std::string web;        // the product's web domain
  std::string functions;  // the cloud provider's function URL domain of one region
  std::string storage;    // the cloud provider's main service domain (object storage)
  std::string cloud_web;  // the cloud provider's second web domain
};
const ScopeDomains& scope_domains();

// The seven URL patterns every HTTP command scope allows, in order.
std::vector<std::string> http_scope_urls();

shell::ResolvedCapabilities resolved_capabilities();

// The shell's authority over the set.
shell::PermissionAuthority build_runtime_authority();

}  // namespace plotvane::app
