/*
 * Gets a drawing in front of the user by one of two routes. open_in_desktop_app first looks for
 * the desktop program beside the tool and starts it detached. When there is none, when it cannot
 * be started or when the target looks like an option, it builds a link with open_deep_link and
 * hands that to the system's handler. No state is kept, so each call looks everything up again.
 */
#include "desktop/desktop_handover.h"

#include <fmt/format.h>

#include <vector>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/child_process.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/launcher.h"
#include "plotvane/platform/process_list.h"
#include "plotvane/platform/product.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
namespace product = platform::product;

namespace {

constexpr std::string_view kDeepLinkScheme = "plotvane://";

// The slash is kept, so paths stay readable in the link; &, =, ? and % are not in the set, so a
// value cannot break the query apart.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

// The canonical absolute path of an existing entry, else the text as typed.
std::string link_target(const std::string& target) {
  if (target.empty()) return target;
  auto resolved = platform::canonical_path(target);
  if (!resolved) return target;
  return resolved->string();
}

// Compares file identity, not spelling; if either lookup fails, the two count as different.
bool same_file(const fs::path& a, const fs::path& b) {
  auto sa = platform::file_status(a);
  auto sb = platform::file_status(b);
  return sa && sb && sa->identity == sb->identity;
}

std::string dispatch_deep_link(const std::string& link) {
  // The handler's outcome is not ours to report: a missing or failing xdg-open leaves
  // the message as it is.
  (void)platform::open_with_default_handler(link);
  return fmt::format("Dispatched deep link to Plotvane: {}", link);
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High half first, then low: a space (0x20) becomes %20, and é (bytes C3 A9) becomes %C3%A9.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string open_deep_link(const std::optional<std::string>& target, bool view_only,
                           const std::optional<std::string>& element) {
  std::vector<std::string> params;
  if (target) params.push_back("target=" + percent_encode_component(link_target(*target)));
  if (view_only) params.push_back("viewOnly=true");
  if (element) params.push_back("elementId=" + percent_encode_component(*element));
  std::string link = fmt::format("{}open", kDeepLinkScheme);
  if (!params.empty()) link += "?" + fmt::format("{}", fmt::join(params, "&"));
  return link;
}

std::optional<fs::path> find_desktop_executable() {
  auto own = platform::own_executable_path();
  if (!own) return std::nullopt;
  fs::path candidate = own->parent_path() / product::kDesktopProgram;
  if (!platform::file_status(candidate)) return std::nullopt;
  // On a file system that ignores letter case "Plotvane" may name the tool itself.
  if (same_file(candidate, *own)) return std::nullopt;
  return candidate;
}

bool is_desktop_app_running() {
  return platform::is_process_running(product::kDesktopProgram);
}

DesktopStatus desktop_status() {
  DesktopStatus status;
  status.is_running = is_desktop_app_running();
  // The path stays absent when no separate desktop program is found, even if the application is
  // running from elsewhere.
  if (auto exe = find_desktop_executable()) status.executable_path = exe->string();
  status.deep_link_scheme = std::string(kDeepLinkScheme);
  return status;
}

std::string open_in_desktop_app(const std::optional<std::string>& target, bool view_only,
                                const std::optional<std::string>& element) {
  // A target beginning with "-" would reach the desktop program as an option; it
  // travels inside the link instead.
  bool passable = !target || !target->starts_with('-');
  if (auto exe = find_desktop_executable(); exe && passable) {
    platform::ChildOptions options;
    options.program = exe->string();
    if (target) options.args.push_back(*target);
    // A failed start is not reported; control falls through to the deep link, so the caller gets a
    // message either way.
    if (platform::spawn_detached(options))
      return fmt::format("Launched desktop app: {}", exe->string());
  }
  return dispatch_deep_link(open_deep_link(target, view_only, element));
}

void focus_desktop_app() {
  (void)open_in_desktop_app(std::nullopt, false, std::nullopt);
}

}  // namespace plotvane::cli
