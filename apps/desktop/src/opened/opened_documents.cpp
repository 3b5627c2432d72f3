/*
 * Sorts a text handed to the app into a document, a sign-in link or nothing. A document path is
 * checked by its extension, resolved through links and checked again, then allowed in the file
 * scope and queued. The window "main" is told by an event without the path and collects it by
 * draining the queue, so a path that arrives before that window exists waits there.
 */
#include "opened/opened_documents.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "file_scope/fs_paths.h"
#include "opened/auth_callbacks.h"
#include "plotvane/platform/file_url.h"
#include "plotvane/platform/utf8.h"
#include "state/managed_states.h"

namespace plotvane::app {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The extension of the last name; none for ".", ".." and names whose only dot leads.
std::optional<std::string_view> extension(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // "/a/plot.jex" gives "jex", and "/a/.jex" gives none because its only dot is at index 0.
  // "/a/plot." gives an empty extension, which matches no document type.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

bool is_document_path(std::string_view path) {
  auto ext = extension(path);
  if (!ext || !platform::utf8::is_valid(*ext)) return false;
  if (!path.starts_with('/')) return false;
  return equals_ignoring_ascii_case(*ext, "jex") || equals_ignoring_ascii_case(*ext, "jexonfig");
}

std::optional<std::string> document_candidate(std::string_view text) {
  std::string candidate;
  if (text.size() >= 5 && text.starts_with("file:")) {
    auto path = platform::file_url_to_path(text, platform::FileUrlReading::browser);
    if (!path) return std::nullopt;
    candidate = std::move(*path);
  } else {
    candidate = std::string(text);
  }
  if (!is_document_path(candidate)) return std::nullopt;
  return candidate;
}

void handle_opened_path(const shell::App& app, const std::string& text) {
  if (auto candidate = document_candidate(text)) {
    std::string path = *candidate;
    // When the path cannot be resolved, the text's own path is used; document_candidate has
    // already checked it.
    if (auto canonical = canonicalize(path)) {
      path = path_text(*canonical);
      // A link named like a document must not bring another kind of file into scope.
      if (!is_document_path(path)) return;
    }
    // The scope is widened before the path is queued, so a path the front end takes has already
    // been through this call.
    allow_path_in_fs_scope(app, path);
    if (auto state = app.state<OpenFiles>()) {
      auto guard = state->mutex.lock();
      if (!guard.broken() &&
          std::find(state->paths.begin(), state->paths.end(), path) == state->paths.end())
        state->paths.push_back(path);
    }
    // This also runs for a path that was already queued, so opening a document twice still brings
    // the window forward.
    if (auto main = app.get_window("main")) {
      (void)app.emit_to("main", "open-file", "null");
      (void)main->unminimize();
      (void)main->set_focus();
    }
    return;
  }
  if (text.size() >= 11 && text.starts_with("plotvane://")) (void)queue_auth_callback(app, text);
}

std::vector<std::string> take_pending_open_files(const shell::Window& caller) {
  // Any other window gets an empty list and leaves the queue as it was.
  if (caller.label() != "main") return {};
  auto state = caller.app().state<OpenFiles>();
  if (!state) return {};
  auto guard = state->mutex.lock();
  if (guard.broken()) return {};
  std::vector<std::string> out(std::make_move_iterator(state->paths.begin()),
                               std::make_move_iterator(state->paths.end()));
  state->paths.clear();
  return out;
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

Outcome take_pending_open_files(const shell::Window& caller) {
  return JsonAnswer{nlohmann::json(app::take_pending_open_files(caller))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace plotvane::app::commands
