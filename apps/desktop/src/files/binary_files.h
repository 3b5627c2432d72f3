// Document bytes between the front end and the disk as raw bodies: the editor's save
// (parameters in "x-plotvane-*" headers) and the whole-file read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kPathHeader = "x-plotvane-path";
inline constexpr std::string_view kDrawingHeader = "x-plotvane-drawing";
inline constexpr std::string_view kExpectedHashHeader = "x-plotvane-expected-hash";
inline constexpr std::string_view kOverwriteHeader = "x-plotvane-overwrite";
inline constexpr std::string_view kBinaryBodyRequired = "File writes require a binary body";

// What a write carries to the blocking pool.
struct BinaryWriteJob {
  shell::App app;
  std::string path_text;
  std::vector<uint8_t> bytes;
  std::optional<std::string> expected_hash;
  bool drawing = false;
  bool overwrite = false;
};

// The target path: "file://" and the header's value through the path normaliser.
Result<std::string> read_path_header(const shell::Headers& headers);

// The FsResult as compact JSON, or the scope's refusal. A drawing saved successfully is
// then granted (after the drawing lock is released); the grant's failure is ignored.
Result<std::string> write_binary_blocking(BinaryWriteJob job);
// The whole file, or the scope's refusal or the system's error text.
Result<std::vector<uint8_t>> read_binary_blocking(const shell::App& app,
                                                  std::string_view path_text);

// The commands, run in their tasks; the file work waits on the blocking pool.
Outcome fs_write_binary(const shell::App& app, RawRequest& request);
Outcome fs_read_binary(const shell::App& app, const std::string& file_path);

}  // namespace plotvane::app
