// Documents and links handed over by launches, second launches and deep links: drawing
// documents are allowed in the file scope and queued for the window "main";
// "plotvane://" links go to the sign-in callback queue; anything else is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// The path a text names when it is a drawing document, before canonicalisation.
std::optional<std::string> document_candidate(std::string_view text);
// Whether the path has the extension "jex" or "jexonfig" (any case) and is absolute.
bool is_document_path(std::string_view path);

void handle_opened_path(const shell::App& app, const std::string& text);

// The queued documents, oldest first; only the window "main" drains them.
std::vector<std::string> take_pending_open_files(const shell::Window& caller);

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

Outcome take_pending_open_files(const shell::Window& caller);

}  // namespace plotvane::app::commands
