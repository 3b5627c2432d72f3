/*
 * Installs the command-line tool for the current user: copies it and its renderer from beside the
 * app, writes the runtime file with the profile's folders and links the tool into .local/bin under
 * the home folder. install_cli finds the running executable and install_cli_for carries out the
 * steps, checking both sources before the first copy and linking last. Files and link are prepared
 * under temporary names and then put in place. The first failure ends the run and leaves the
 * finished steps as they are, so a new run starts over and replaces them.
 */
#include "cli_install/cli_install.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "errors/from_layers.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/process_list.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/bootstrap.h"
#include "plotvane/shell/ipc.h"
#include "plotvane/shell/log.h"
#include "python_jobs/runtime_setup.h"

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// The bundled tool may have more text after this prefix; the installed copy has the plain name
// kInstalledTool.
constexpr std::string_view kToolPrefix = "plotvane-cli-x86_64";
constexpr std::string_view kToolFallback = "plotvane-cli";
constexpr std::string_view kRenderer = "plotvane-render";
constexpr std::string_view kInstalledTool = "plotvane";
constexpr std::string_view kRuntimeFile = "python-runtime.json";
constexpr unsigned kExecutableMode = 0755;

// Links are followed, so a link to a regular file counts. A failed lookup counts as no file.
bool is_regular_file_followed(const fs::path& path) {
  auto status = platform::file_status(path);
  return status && status->kind == platform::FileKind::regular;
}

// For messages and the log; a lossy text may no longer name the same file, so paths in use stay in
// native form.
std::string display(const fs::path& path) {
  return platform::utf8::decode_lossy(path.native());
}

// The first regular file "plotvane-cli-x86_64..." in byte order, else "plotvane-cli".
Result<fs::path> find_tool_source(const fs::path& app_folder) {
  std::error_code ec;
  fs::directory_iterator it(app_folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error part way ends the search with the names found so far instead of failing the
    // install.
    if (ec) break;
    std::string name = it->path().filename().native();
    if (!name.starts_with(kToolPrefix) || !platform::utf8::is_valid(name)) continue;
    if (is_regular_file_followed(it->path())) names.push_back(std::move(name));
  }
  // The smallest name wins whatever order the folder lists them in: a name ending in "-a" is taken
  // before one ending in "-b".
  if (!names.empty()) return app_folder / *std::min_element(names.begin(), names.end());
  if (is_regular_file_followed(app_folder / kToolFallback)) return app_folder / kToolFallback;
  return fail(DesktopError::failed(
      fmt::format("The bundled Plotvane CLI was not found beside {}", display(app_folder))));
}

std::string error_text(const platform::PlatformError& error) {
  return error.message();
}

// Replaces `target` through the exact temporary `temp` with what `fill` writes.
template <class Fill>
Result<void> replace_through(const fs::path& target, const fs::path& temp, unsigned mode,
                             Fill&& fill) {
  (void)platform::remove_file(temp);  // a leftover of an earlier run under the same name
  auto writer = platform::AtomicFileWriter::create_at(target, temp);
  if (!writer) return fail(DesktopError::failed(error_text(writer.error())));
  // An error from fill is passed on unchanged and returns before the commit.
  if (auto filled = fill(*writer); !filled) return filled;
  // The mode is set before the file gets its final name, so the tool does not appear there without
  // its execute permission.
  if (auto done = writer->set_mode(mode); !done)
    return fail(DesktopError::failed(error_text(done.error())));
  // Synced before the commit, so that the final name does not stand for data that has not reached
  // the disk.
  if (auto done = writer->sync(); !done)
    return fail(DesktopError::failed(error_text(done.error())));
  if (auto done = writer->commit_replace(); !done)
    return fail(DesktopError::failed(error_text(done.error())));
  return {};
}

Result<void> write_runtime_file(const fs::path& folder, const runtime::Config& config) {
  auto text = runtime_profile_json(config);
  if (!text) return fail_with(text.error());
  return replace_through(folder / kRuntimeFile, folder / (std::string(kRuntimeFile) + ".tmp"), 0644,
                         [&](platform::AtomicFileWriter& w) -> Result<void> {
                           if (auto done = w.write(*text); !done)
                             return fail(DesktopError::failed(error_text(done.error())));
                           return {};
                         });
}

// Gives every failure of the link step the same opening words.
std::string path_failure(std::string_view reason) {
  return fmt::format("Could not add the Plotvane CLI to the user PATH: {}", reason);
}

}  // namespace

// The two profile steps are passed as functions, so install_cli_for can also run with others.
CliProfileServices default_cli_profile_services() {
  return CliProfileServices{locate_setup_profile, [](const runtime::Config& config) {
                              return from_layer(runtime::bootstrap_profile(config));
                            }};
}

Result<std::string> runtime_profile_json(const runtime::Config& config) {
  const std::string& data = config.data_dir.native();
  const std::string& resource = config.resource_dir.native();
  // JSON text has to be valid UTF-8. Such a path is refused rather than repaired, because a
  // repaired one would name another folder.
  if (!platform::utf8::is_valid(data) || !platform::utf8::is_valid(resource)) {
    return fail(DesktopError::failed(std::string("path contains invalid UTF-8 characters")));
  }
  // Doubled braces are fmt's escape for single ones. The folders /a and /b give
  // {"runtime":{"dataDir":"/a","resourceDir":"/b"},"schemaVersion":3}.
  return fmt::format(R"({{"runtime":{{"dataDir":{},"resourceDir":{}}},"schemaVersion":3}})",
                     shell::json_string(data), shell::json_string(resource));
}

Result<void> install_file_replacing(const fs::path& source, const fs::path& destination) {
  // The temporary lies beside the destination, so the replacement stays within one folder, and the
  // process id keeps two installing processes apart.
  fs::path temp = destination.parent_path() /
                  fmt::format(".plotvane-cli-{}.tmp", platform::current_process_id());
  return replace_through(destination, temp, kExecutableMode,
                         [&](platform::AtomicFileWriter& w) -> Result<void> {
                           auto in = platform::open_for_reading(source);
                           if (!in) return fail_with(in.error());
                           // 4u << 20 is 4194304 bytes, held on the heap.
                           std::vector<char> buffer(4u << 20);
                           while (true) {
                             auto n = platform::read_some(in->get(), buffer);
                             if (!n) return fail_with(n.error());
                             // Zero bytes read means the end of the file. A shorter read is
                             // normal, which is why just the first *n bytes are written.
                             if (*n == 0) return {};
                             auto done = w.write(std::string_view(buffer.data(), *n));
                             if (!done) return fail(DesktopError::failed(error_text(done.error())));
                           }
                         });
}

// Creates a link and edits no PATH setting, so the shell finds the tool by name if .local/bin is
// already on the PATH.
Result<void> add_cli_to_user_path(const fs::path& home, const fs::path& tool) {
  const fs::path bin = home / ".local" / "bin";
  const fs::path link = bin / kInstalledTool;
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return fail(DesktopError::failed(path_failure(platform::os_error_text(ec.value()))));
  // Looks at the link itself, so one whose target is gone is still found and can be replaced.
  auto existing = platform::link_status(link);
  if (existing) {
    if (existing->kind != platform::FileKind::symlink) {
      return fail(DesktopError::failed(
          path_failure(fmt::format("{} exists and is not a link", display(link)))));
    }
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return fail(DesktopError::failed(path_failure(platform::os_error_text(ec.value()))));
    // A repeated install finds its own link and has nothing to do.
    if (target == tool) return {};
    // A link to another name in the tool's folder counts as ours and is replaced. The paths are
    // compared as text, so a relative link to the same folder does not match.
    if (target.parent_path() != tool.parent_path()) {
      // Someone else's program of that name: not ours to replace.
      return fail(DesktopError::failed(path_failure(
          fmt::format("{} links to {}, not to the Plotvane CLI", display(link), display(target)))));
    }
  } else if (!existing.error().is_not_found()) {
    return fail(DesktopError::failed(path_failure(existing.error().message())));
  }
  // A new link under a temporary name, renamed over the old one in one step.
  fs::path temp = bin / fmt::format(".plotvane-link-{}.tmp", platform::current_process_id());
  (void)platform::remove_file(temp);
  // Creating a symlink fails if the name is taken, hence the removal before it; the rename then
  // swaps the old link for the new one.
  auto placed = platform::make_symlink(tool, temp);
  if (placed) placed = platform::rename_file(temp, link);
  if (!placed) {
    (void)platform::remove_file(temp);
    return fail(DesktopError::failed(path_failure(placed.error().message())));
  }
  return {};
}

Result<void> install_cli_for(const shell::App& app, const fs::path& executable,
                             const CliProfileServices& services) {
  if (!executable.has_parent_path()) {
    return fail(
        DesktopError::failed(std::string("The Plotvane app executable has no parent directory")));
  }
  const fs::path app_folder = executable.parent_path();
  auto tool_source = find_tool_source(app_folder);
  if (!tool_source) return fail_with(tool_source.error());
  // Home is looked up (and can fail) even where the data folder is set on its own.
  auto home = platform::home_dir();
  if (!home) return fail(DesktopError::failed(std::string(shell::kUnknownPath)));
  auto base = platform::local_app_data_dir();
  if (!base) return fail(DesktopError::failed(std::string(shell::kUnknownPath)));
  const fs::path folder = *base / "Plotvane" / "bin";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  const fs::path tool = folder / kInstalledTool;
  const fs::path renderer_source = app_folder / kRenderer;
  // Before any copy, so a missing renderer leaves every installed file as it was.
  if (!is_regular_file_followed(renderer_source)) {
    return fail(DesktopError::failed(std::string("Bundled CLI renderer is missing")));
  }
  if (auto done = install_file_replacing(*tool_source, tool); !done) return done;
  if (auto done = install_file_replacing(renderer_source, folder / kRenderer); !done) return done;
  // The tool and renderer are already replaced at this point, and a failure from here on does not
  // undo that.
  auto located = services.locate_setup_profile(app);
  if (!located) return fail_with(located.error());
  auto copied = services.bootstrap_profile(*located);
  if (!copied) return fail_with(copied.error());
  // Uses the configuration returned by the bootstrap, not the located one, and runs only once that
  // succeeded.
  if (auto done = write_runtime_file(folder, *copied); !done) return done;
  // Last, so that a new link is not made before the tool, its renderer and the runtime file are in
  // place.
  if (auto done = add_cli_to_user_path(*home, tool); !done) return done;
  shell::log_info(kCliInstallTarget, "Installed Plotvane CLI at {}", display(tool));
  return {};
}

Result<void> install_cli(const shell::App& app) {
  auto executable = platform::own_executable_path();
  if (!executable) return fail_with(executable.error());
  return install_cli_for(app, *executable, default_cli_profile_services());
}

}  // namespace plotvane::app
