/*
 * Turns the typed results of the file commands into compact JSON text, with one overload of
 * to_json for each result type. Each overload starts from a "success" field and then either adds
 * the command's own fields or hands over to failure, which adds the message. The JSON type keeps
 * insertion order, so the order of the assignments is the order of the fields in the answer. File
 * contents skip the JSON tree and are written straight into the text.
 */
#include "files/fs_answer.h"

#include <nlohmann/json.hpp>
#include <span>

#include "file_scope/fs_paths.h"
#include "files/file_time.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::app {

namespace {

using Json = nlohmann::ordered_json;

// A byte sequence that is not UTF-8, in a message or a path, is replaced rather than making dump
// throw.
std::string dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// {"success":false,"error":...} after any fields the command puts first.
std::string failure(Json out, const FsFailure& failure) {
  // Added last, so it follows whatever fields the caller has already put in.
  out["error"] = failure.error.message();
  return dump(out);
}

Json succeeded(bool success) {
  Json out;
  out["success"] = success;
  return out;
}

std::string time_text(const FileTime& time) {
  return format_file_time(time.seconds, time.nanoseconds);
}

// The bytes as a JSON array, written directly: a file's worth of numbers would cost a JSON
// value each.
std::string byte_array(std::span<const uint8_t> bytes) {
  std::string out;
  // Each byte takes at most three digits and a comma, and the brackets take two more, so the text
  // never outgrows the reservation.
  out.reserve(bytes.size() * 4 + 2);
  out.push_back('[');
  char buffer[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    // Leading zeros must be left out, as JSON does not allow them: 207 gives '2', '0', '7', while
    // 40 skips the first test and gives '4', '0'. The last digit is written for every value, so 0
    // still gives "0".
    unsigned v = bytes[i];
    size_t n = 0;
    if (v >= 100) buffer[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buffer[n++] = static_cast<char>('0' + v / 10 % 10);
    buffer[n++] = static_cast<char>('0' + v % 10);
    out.append(buffer, n);
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string to_json(const FsResult<void>& done) {
  if (!done) return failure(succeeded(false), done.error());
  return dump(succeeded(true));
}

std::string to_json(const FsResult<FileStats>& stats) {
  if (!stats) return failure(succeeded(false), stats.error());
  Json record;
  record["size"] = stats->size;
  record["isDirectory"] = stats->is_directory;
  record["isFile"] = stats->is_file;
  record["mtime"] = time_text(stats->mtime);
  record["ctime"] = time_text(stats->ctime);
  // The field is left out altogether when no canonical path was set; it is not written as null.
  if (stats->canonical_path) record["canonicalPath"] = path_text(*stats->canonical_path);
  Json out = succeeded(true);
  out["stats"] = std::move(record);
  return dump(out);
}

std::string to_json(const FsResult<std::vector<DirEntry>>& items) {
  if (!items) return failure(succeeded(false), items.error());
  Json list = Json::array();
  for (const auto& entry : *items) {
    Json item;
    // Names on disk are plain bytes, so those that are not UTF-8 are decoded with losses to fit
    // into JSON.
    item["name"] = platform::utf8::decode_lossy(entry.name);
    item["isDirectory"] = entry.is_directory;
    item["isFile"] = entry.is_file;
    list.push_back(std::move(item));
  }
  Json out = succeeded(true);
  out["items"] = std::move(list);
  return dump(out);
}

std::string to_json(const FsResult<std::vector<uint8_t>>& bytes) {
  if (!bytes) return failure(succeeded(false), bytes.error());
  return "{\"success\":true,\"data\":" + byte_array(*bytes) + "}";
}

std::string to_json(const FsResult<DrawingsMetadata>& metadata) {
  Json out = succeeded(metadata.has_value());
  // Set before the failure test, so a reader finds an array under "drawings" in both cases.
  out["drawings"] = metadata ? Json(metadata->drawings) : Json::array();
  if (!metadata) return failure(std::move(out), metadata.error());
  return dump(out);
}

std::string to_json(const FsResult<DiskSpace>& space) {
  Json out = succeeded(space.has_value());
  // A failure brings its own copy of the path, since there is no DiskSpace to take it from.
  out["path"] = space ? space->path : space.error().path.native();
  out["platform"] = "linux";
  if (!space) return failure(std::move(out), space.error());
  out["freeBytes"] = space->free;
  out["totalBytes"] = space->total;
  // Whole MiB, rounded down: 1572864 bytes give 1.
  out["freeMB"] = space->free / 1048576;
  out["totalMB"] = space->total / 1048576;
  return dump(out);
}

std::string to_json(const FsResult<std::filesystem::path>& path) {
  if (!path) return failure(succeeded(false), path.error());
  Json out = succeeded(true);
  out["path"] = path_text(*path);
  return dump(out);
}

}  // namespace plotvane::app
