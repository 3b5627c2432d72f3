// Document bytes between the front end and the disk as raw bodies: the editor's save
// (parameters in "x-plotvane-*" headers) and the whole-file read.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/fs_result.h"
#include "ipc/call.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kPathHeader = "x-plotvane-path";
inline constexpr std::string_view kDrawingHeader = "x-plotvane-drawing";
inline constexpr std::string_view kExpectedHashHeader = "x-plotvane-expected-hash";
inline constexpr std::string_view kOverwriteHeader = "x-plotvane-overwrite";
inline constexpr std::string_view kBinaryBodyRequired = "File writes require a binary body";

// What a write carries.
struct BinaryWriteJob {
  shell::App app;
  std::string path_text;
  std::vector<uint8_t> bytes;
  std::shared_ptr<shell::BodyStream> stream =
      nullptr;  // instead of bytes: a large body still arriving
  std::optional<std::string> expected_hash;
  bool drawing = false;
  bool overwrite = false;
};

// The target path: "file://" and the header's value through the path normaliser.
Result<std::string> read_path_header(const shell::Headers& headers);

// The write's own result (answered as an FsResult), or the scope's refusal (the call's
// rejection). A drawing saved successfully is then granted (after the drawing lock is
// released); the grant's failure is ignored.
Result<FsResult<void>> write_binary_blocking(BinaryWriteJob job);
// Regular files from this size on are answered straight from the open file where the
// caller's channel can send one. Smaller ones are read whole first, as are all files for
// other channels: so are files whose size is not known ahead (those of /proc say 0).
inline constexpr uint64_t kFileBodyFrom = 1u << 20;

// What a read answers: the file's bytes, or, for a large file and `file_body`, the file
// itself, open, with the size it had then (the length the answer announces).
struct BinaryRead {
  std::vector<uint8_t> bytes;
  std::shared_ptr<const shell::FileBody> file;
};

// The file, or the scope's refusal or the system's error text.
Result<BinaryRead> read_binary_blocking(const shell::App& app, std::string_view path_text,
                                        bool file_body = false);

// The commands, run on the blocking pool.
Outcome fs_write_binary(const shell::App& app, RawRequest& request);
// `file_bodies`: the caller's channel sends raw answers from files.
Outcome fs_read_binary(const shell::App& app, const std::string& file_path,
                       FileBodies file_bodies = {});

}  // namespace plotvane::app
