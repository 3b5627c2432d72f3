/*
 * Opens preview windows for drawings, from a path already in the file scope or from bytes sent in
 * a raw request. Each command checks its input, then runs the opening work on the blocking pool
 * and waits for it. The bytes route first writes the document into a fresh folder. On both routes
 * a path is allowed in the scope before the window is created, since the page address carries it.
 */
#include "files/preview_windows.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "file_scope/fs_paths.h"
#include "files/raw_headers.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/path_text.h"
#include "plotvane/platform/random.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/shell/web_url.h"
#include "windows/app_windows.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// Folds ASCII case on the last four characters, so "Plan.JEX" passes; a shorter name cannot match.
bool ends_with_jex(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".jex";
}

// The error code is dropped because callers use this while already returning an earlier failure.
void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // removes links themselves, never their targets
}

// Creates the file with mode 0600, private to the user, and fails if the name is already taken
// instead of overwriting it.
Result<void> write_exclusive(const fs::path& file, const std::vector<uint8_t>& bytes) {
  auto written = platform::write_file(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      platform::WriteOpen::create_new_no_follow, 0600);
  if (!written) return fail_with(written.error());
  return {};
}

}  // namespace

std::string preview_page_address(std::string_view path_text) {
  // Encoding keeps characters with a meaning in a query from ending the value early: "a&b.jex"
  // goes out as "a%26b.jex".
  return "preview?filePath=" + shell::url::form_urlencode(path_text);
}

Result<std::string> preview_document_name(std::string_view header_value) {
  // Decoding must come before the cut, so that escaped separators are cut too: "..%2Fplan.jex"
  // becomes "../plan.jex" and then "plan.jex".
  std::string decoded = shell::url::decode_query_value(header_value);
  size_t cut = decoded.find_last_of("/\\:");
  std::string name = cut == std::string::npos ? decoded : decoded.substr(cut + 1);
  if (!ends_with_jex(name)) return fail(DesktopError::not_allowed(std::string(kOnlyJexPreviews)));
  return name;
}

Result<void> open_preview_window(shell::App& app, const std::optional<std::string>& path_text) {
  std::string address;
  if (path_text) {
    allow_path_in_fs_scope(app, *path_text);
    address = preview_page_address(*path_text);
  }
  auto window = create_app_window(app, address);
  if (!window) return fail_with(window.error());
  return {};
}

Result<void> open_bytes_preview_window(shell::App& app, const std::string& name,
                                       const std::vector<uint8_t>& bytes) {
  // Sixteen hex digits and the closing NUL.
  char number[17];
  std::snprintf(number, sizeof number, "%016" PRIx64, platform::random_u64());
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  fs::create_directories(temp, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  // Created here and now, private to the user: an existing folder of that name is an error.
  fs::path folder = temp / (std::string(kPreviewFolderPrefix) + number);
  if (auto made = platform::make_folder(folder, 0700); !made) return fail_with(made.error());
  // A NUL from a decoded escape would cut the name short at the system call.
  if (!platform::is_usable_path_text(name)) {
    // The folder exists from here on, so every failing exit below has to remove it.
    remove_folder(folder);
    return fail(DesktopError::os(EINVAL));
  }
  fs::path file = folder / name;
  if (auto written = write_exclusive(file, bytes); !written) {
    remove_folder(folder);
    return written;
  }
  std::string text = path_text(file);
  allow_path_in_fs_scope(app, text);
  // Handing over the folder makes the window responsible for its removal; if no window is created,
  // that duty stays here.
  auto window = create_app_window(app, preview_page_address(text), folder);
  if (!window) {
    remove_folder(folder);
    return fail_with(window.error());
  }
  return {};
}

Outcome open_file_preview(const shell::App& app, const std::string& file_path) {
  // This has to come before the opening step, which allows whatever path it is given and would
  // otherwise widen the scope to an unchecked one.
  auto approved = ensure_path_in_fs_scope(app, file_path);
  if (!approved) return fail_with(approved.error());
  if (!has_jex_extension(*approved))
    return fail(DesktopError::not_allowed(std::string(kOnlyJexPreviews)));
  // The task gets its own App copy, because open_preview_window needs a mutable one, and its own
  // path, so it holds no references to the caller's arguments.
  auto done = app.blocking_pool()
                  .spawn([app = shell::App(app), path = *approved]() mutable -> Result<void> {
                    // A path without an exact text form opens the start page.
                    std::optional<std::string> text;
                    if (platform::utf8::is_valid(path.native())) text = path.native();
                    return open_preview_window(app, text);
                  })
                  .wait();
  // Two layers can fail: the pool in running the task, and the task itself, whose own error is one
  // level further in.
  if (!done) return fail_with(done.error());
  if (!*done) return fail_with(done->error());
  return null_answer();
}

Outcome open_file_preview_bytes(const shell::App& app, RawRequest& request) {
  if (!request.is_raw) return fail(DesktopError::invalid_args(std::string(kExpectedDocumentBytes)));
  // Moves the body out, so the request no longer holds it even when a later check fails.
  std::vector<uint8_t> bytes = std::move(request.body);
  // A missing header and one with bytes outside visible ASCII give the same error, so other
  // characters in a name must arrive percent-encoded; preview_document_name decodes them.
  auto value = text_header(request.headers, kFilenameHeader);
  if (!value) return fail(DesktopError::invalid_args(std::string(kMissingDocumentName)));
  auto name = preview_document_name(*value);
  if (!name) return fail_with(name.error());
  auto done = app.blocking_pool()
                  .spawn([app = shell::App(app), name = std::move(*name),
                          bytes = std::move(bytes)]() mutable {
                    return open_bytes_preview_window(app, name, bytes);
                  })
                  .wait();
  if (!done) return fail_with(done.error());
  if (!*done) return fail_with(done->error());
  return null_answer();
}

}  // namespace plotvane::app
