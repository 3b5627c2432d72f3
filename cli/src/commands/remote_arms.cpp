/*
 * Carries out commands on remote drawings: each builds a request body from its arguments, sends it
 * with a client made for that command and prints the answer. Answers shown as they came go through
 * request_and_print; the others are inspected or reshaped first. Extraction has the longest path:
 * it finds a download address, picks a staging place, fetches the body and then commits, copies or
 * expands it, depending on its first two bytes and the kind of output. fetch_diff_inputs prints
 * nothing and hands local paths back to its caller.
 */
#include "commands/remote_arms.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>

#include "commands/service_client.h"
#include "common/targets.h"
#include "errors/messages.h"
#include "output/printers.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/platform/unique_fd.h"
#include "plotvane/platform/utf8.h"
#include "remote/asset_export.h"
#include "remote/downloads.h"
#include "remote/element_listing.h"
#include "remote/gunzip.h"
#include "remote/job_polling.h"
#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;

// One request with the command's client, printed as the service answered it.
CliResult<void> request_and_print(Context& ctx, std::string_view endpoint, const json& body,
                                  HumanForm human = HumanForm::IndentedJson) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto answer = api_request(*client, endpoint, body);
  if (!answer) return fail(answer.error());
  print_json_result(ctx.output, *answer, human);
  return {};
}

// Gives nullopt alike for a non-object, a missing key and a value that is not a string, so callers
// can fall back with value_or.
std::optional<std::string> string_member(const json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The download address of `file_id` in a "files/list" answer: the entry with that id;
// the first entry only when no entry carries an id at all.
std::optional<std::string> file_download_url(const json& answer, const std::string& file_id) {
  if (!answer.is_object() || !answer.contains("files") || !answer["files"].is_array())
    return std::nullopt;
  const json& files = answer["files"];
  // For the id "b", entries "a" and "b" choose the second; entries "a" and "c" choose nothing; a
  // single entry without an id is chosen by the fallback below.
  const json* chosen = nullptr;
  bool any_id = false;
  for (const json& entry : files) {
    if (!entry.is_object() || !entry.contains("id")) continue;
    // Set before the type check: an id that is not a string cannot match, but it still rules out
    // the first-entry fallback.
    any_id = true;
    if (entry["id"].is_string() && entry["id"].get<std::string>() == file_id) {
      chosen = &entry;
      break;
    }
  }
  if (chosen == nullptr && !any_id && !files.empty()) chosen = &files[0];
  if (chosen == nullptr) return std::nullopt;
  // The chosen entry may lack an address; the caller reports that the same way as a missing file.
  return string_at(*chosen, "/download/url");
}

// Reads at most `count` bytes from the start of the file. A shorter file gives a shorter string
// and an empty one an empty string, neither being an error.
CliResult<std::string> read_prefix(const std::filesystem::path& path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  // Opening a stream need not set errno, so EIO stands in when it is 0.
  if (!in) return fail(CliError::io(errno != 0 ? errno : EIO));
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  // Cuts off the zero padding that a short read leaves: with `count` 2 and a one-byte file, gcount
  // is 1 and one byte remains.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Expands the gzip download at `compressed` into a new file for `out`.
CliResult<std::uint64_t> expand_download(const std::filesystem::path& compressed,
                                         const std::string& out) {
  auto in = platform::open_for_reading(compressed);
  if (!in) return fail(CliError::io(in.error().code()));
  // Written separately from the compressed file, which is still being read while the expanded
  // bytes go out.
  DownloadFile expanded(out);
  jex::stream::Source source({}, in->get());
  auto sink = [&expanded](std::string_view bytes) { return expanded.write(bytes); };
  auto size = gunzip_stream_limited(source, sink);
  // Leaving here skips the commit, so a stream that fails to expand or exceeds the limit is not
  // committed as the output.
  if (!size) return size;
  if (auto committed = expanded.commit(); !committed) return fail(committed.error());
  return size;
}

// Copies the download at `body` unchanged into `out` (a FIFO or a device).
CliResult<void> copy_download(const std::filesystem::path& body, const std::string& out) {
  auto in = platform::open_for_reading(body);
  if (!in) return fail(CliError::io(in.error().code()));
  DownloadFile copy(out);
  // An empty body ends the loop below without a single write, so the output is opened explicitly.
  if (auto opened = copy.ensure_open(); !opened) return opened;
  std::string buffer(std::size_t{64} * 1024, '\0');
  while (true) {
    auto n = platform::read_some(in->get(), buffer);
    if (!n) return fail(CliError::io(n.error().code()));
    // A read of zero bytes is the end of the file; shorter reads before it are normal, which is
    // why only `*n` bytes of the buffer are written.
    if (*n == 0) break;
    if (auto written = copy.write(std::string_view(buffer.data(), *n)); !written) return written;
  }
  return copy.commit();
}

// Where the download of an extracted file waits until it is known to be gzip: beside the
// output when that is a file (so that it can be renamed into place), in a private folder
// when the output is a FIFO or a device, which can only take the final bytes. A folder or
// a socket as the output fails here, before anything is fetched.
struct ExtractStaging {
  // Set only when the output takes its bytes directly; it owns the folder that then holds the
  // download.
  std::optional<platform::TempDir> folder;
  // Where the fetched body goes: the output path itself, or "download" inside `folder`.
  std::filesystem::path target;
  bool in_place() const { return folder.has_value(); }
};

// Decides from the placement of `out` where the body is staged. By default `target` is `out`, so
// committing the download is enough to finish a plain file.
CliResult<ExtractStaging> stage_extract(const std::string& out) {
  auto placed = platform::place_output(out);
  if (!placed) return fail(io_error_from(placed.error()));
  ExtractStaging staging;
  staging.target = out;
  if (placed->placement == platform::OutputPlacement::in_place) {
    auto folder = platform::TempDir::create(platform::temp_dir(), ".tmpXXXXXX");
    if (!folder) return fail(io_error_from(folder.error()));
    // The path is taken before the folder is moved from on the next line.
    staging.target = folder->path() / "download";
    // Ownership passes to `staging`, so the folder's owner lives as long as the caller works with
    // the download and does not end with this block.
    staging.folder.emplace(std::move(*folder));
  }
  return staging;
}

}  // namespace

CliResult<void> remote_drawing_get(const DrawingGetArgs& args, Context& ctx) {
  return request_and_print(ctx, "drawings/get", {{"drawingId", args.target}});
}

CliResult<void> remote_drawing_list(const DrawingListArgs&, Context& ctx) {
  return request_and_print(ctx, "drawings/list", json::object());
}

CliResult<void> remote_drawing_create(const DrawingCreateArgs& args, Context& ctx) {
  // Optional fields are added only when given, so an absent description is left out of the body
  // and not sent as null.
  json body = {{"name", args.name}};
  if (args.description) body["description"] = *args.description;
  if (args.organization) body["organizationId"] = *args.organization;
  return request_and_print(ctx, "drawings/create", body, HumanForm::CompactLine);
}

CliResult<void> remote_charter_get(const CharterGetArgs& args, Context& ctx) {
  return request_and_print(ctx, "charter/get", {{"drawingId", args.target}});
}

CliResult<void> remote_charter_rename(const CharterRenameArgs& args, Context& ctx) {
  const std::string name(platform::utf8::trim_white_space(args.new_name));
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto answer =
      api_request(*client, "drawings/rename", {{"drawingId", args.target}, {"newName", name}});
  if (!answer) return fail(answer.error());
  if (!print_machine_form(ctx.output, *answer)) {
    // The name in the service's answer wins; the trimmed name that was sent is used only if the
    // answer has no string "name".
    stdout_writer().line("Renamed drawing to " + string_member(*answer, "name").value_or(name));
  }
  return {};
}

CliResult<void> remote_issues_list(const IssuesListArgs& args, Context& ctx) {
  json body = {{"drawingId", args.target}};
  if (args.status) body["status"] = *args.status;
  return request_and_print(ctx, "issues/list", body);
}

CliResult<void> remote_issues_create(const IssuesCreateArgs& args, Context& ctx) {
  // The endpoint takes a list, so the one issue is wrapped in an array; missing content is sent as
  // an empty first message.
  const json issue = {{"firstMessage", args.content.value_or("")}, {"title", args.title}};
  return request_and_print(ctx, "issues/create",
                           {{"drawingId", args.target}, {"issues", json::array({issue})}});
}

CliResult<void> remote_issues_update(const std::string& target, const std::string& issue_id,
                                     const IssueUpdateRequest& request, Context& ctx) {
  // The request's own fields come first and the two ids are added to the same object, so the body
  // stays flat.
  json body = record_generic(request);
  body["drawingId"] = target;
  body["issueId"] = issue_id;
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto answer = api_request(*client, "issues/update", body);
  if (!answer) return fail(answer.error());
  if (!print_machine_form(ctx.output, *answer)) stdout_writer().line("Updated issue " + issue_id);
  return {};
}

CliResult<void> remote_run_sql(const RunSqlArgs& args, std::string_view sql, Context& ctx,
                               const SqlJobRunner& run_here) {
  // `args.server` is passed so that a sign-in failure mentions cloud execution only when that was
  // asked for.
  auto client = cloud_sign_in_error(ctx.cli, args.server);
  if (!client) return fail(client.error());
  const json body = {{"drawingIds", json::array({args.target})},
                     {"mode", args.mutate ? "mutate" : "per-drawing"},
                     {"query", sql}};
  // Both ways end in a job record of the same form, so parsing and printing below need not know
  // where the query ran. With --server the submit answer is only the start and wait_for_job
  // supplies the record.
  CliResult<json> record = [&]() -> CliResult<json> {
    if (!args.server) return run_here(*client, body);
    auto submitted = api_request(*client, kSqliteRunEndpoint, body);
    if (!submitted) return fail(submitted.error());
    return wait_for_job(*client, *submitted);
  }();
  if (!record) return fail(record.error());
  auto result = parse_sql_job_output(*record, args.mutate);
  if (!result) return fail(result.error());
  print_json_result(ctx.output, *result);
  return {};
}

CliResult<void> remote_elements_list(const ElementsListArgs& args, Context& ctx) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto elements =
      list_remote_elements(*client, args.target, args.element_type, args.search, args.layer);
  if (!elements) return fail(elements.error());
  print_json_result(ctx.output, *elements);
  return {};
}

CliResult<void> remote_elements_get(const ElementsGetArgs& args, Context& ctx) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  // One id with a limit of 1 turns the listing endpoint into a lookup of a single element in full
  // detail.
  const json body = {{"detail", "full"},
                     {"drawingId", args.target},
                     {"elementIds", json::array({args.element_id})},
                     {"limit", 1}};
  auto answer = api_request(*client, "elements/list", body);
  if (!answer) return fail(answer.error());
  const json* elements =
      answer->is_object() && answer->contains("elements") ? &(*answer)["elements"] : nullptr;
  // A missing "elements" member, one that is not an array and an empty array are all reported as
  // an element not found.
  if (elements == nullptr || !elements->is_array() || elements->empty()) {
    return fail(CliError::not_found(messages::remote_element_not_found(args.element_id)));
  }
  print_json_result(ctx.output, elements->front());
  return {};
}

CliResult<void> remote_cat(const CatArgs& args, Context& ctx) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto elements = list_full_remote_elements(*client, args.target);
  if (!elements) return fail(elements.error());
  // The whole list has been fetched by now, so a failed request leaves no partial output; each
  // element becomes one compact line.
  for (const json& element : *elements) emit_stdout_line(json_text(element, JsonLayout::Compact));
  return {};
}

CliResult<void> remote_ls(const LsArgs& args, Context& ctx) {
  if (!args.target) return request_and_print(ctx, "drawings/list", json::object());
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  // The two empty arguments are the search and layer filters, which ls does not pass on.
  auto elements =
      list_remote_elements(*client, *args.target, args.element_type, std::nullopt, std::nullopt);
  if (!elements) return fail(elements.error());
  print_json_result(ctx.output, *elements);
  return {};
}

CliResult<void> remote_files_list(const FilesListArgs& args, Context& ctx) {
  return request_and_print(ctx, "files/list", {{"drawingId", args.target}});
}

CliResult<void> remote_files_extract(const FilesExtractArgs& args, Context& ctx) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto answer = api_request(*client, "files/list",
                            {{"drawingId", args.target}, {"fileIds", json::array({args.file_id})}});
  if (!answer) return fail(answer.error());
  // Looked up before staging, so an unknown file id fails without the output path being touched.
  const auto url = file_download_url(*answer, args.file_id);
  if (!url) return fail(CliError::not_found(messages::remote_file_not_found(args.file_id)));

  auto staging = stage_extract(args.out);
  if (!staging) return fail(staging.error());
  // Declared after `staging`, so it is destroyed first, while a private folder holding its file
  // still exists.
  DownloadFile download(staging->target);
  auto size = download_into(*url, download);
  if (!size) return fail(size.error());
  // The body is examined under its temporary path because it has not been committed yet; whether
  // it is gzip decides what happens to it.
  auto head = read_prefix(download.temp_path(), 2);
  if (!head) return fail(head.error());
  // Reports what reaches the output: a 300-byte plain body gives 300, while a 300-byte gzip body
  // expanding to 1000 gives 1000.
  std::uint64_t bytes = *size;
  // A gzip body is expanded into `args.out` and the download itself is never committed. A plain
  // body is copied when the output takes its bytes directly; otherwise the commit puts it at
  // `args.out`, which is then the staging target.
  if (has_gzip_magic(*head)) {
    auto expanded = expand_download(download.temp_path(), args.out);
    if (!expanded) return fail(expanded.error());
    bytes = *expanded;
  } else if (staging->in_place()) {
    if (auto copied = copy_download(download.temp_path(), args.out); !copied)
      return fail(copied.error());
  } else if (auto committed = download.commit(); !committed) {
    return fail(committed.error());
  }
  print_json_result(ctx.output, {{"bytes", bytes}, {"file_id", args.file_id}, {"output", args.out}},
                    HumanForm::CompactLine);
  return {};
}

CliResult<std::pair<std::string, std::string>> fetch_diff_inputs(
    const DiffArgs& args, const std::filesystem::path& work_dir, Context& ctx) {
  std::array<std::string, 2> paths = {args.file_a, args.file_b};
  // Returning before the client is built lets two local drawings be compared without a token.
  if (is_local_target(paths[0]) && is_local_target(paths[1])) return std::pair(paths[0], paths[1]);
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  // Only remote entries are replaced. With a local first and a remote second argument, paths[0]
  // stays as given and paths[1] becomes "1.jex" in `work_dir`; naming by position keeps two
  // downloads apart even for the same drawing.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (is_local_target(paths[i])) continue;
    auto answer =
        request_asset_export(*client, paths[i], "drawing", "jex", std::nullopt, std::nullopt);
    if (!answer) return fail(answer.error());
    const auto url = string_at(*answer, "/export/download/url");
    if (!url) return fail(CliError::general(std::string(messages::snapshot_without_url())));
    const auto copy = work_dir / fmt::format("{}.jex", i);
    if (auto downloaded = download_to_file(*url, copy); !downloaded)
      return fail(downloaded.error());
    paths[i] = copy.string();
  }
  return std::pair(paths[0], paths[1]);
}

}  // namespace plotvane::cli
