// The front end's files as the build compiled them in: Brotli streams in one read-only
// data block, indexed by exact key ("/index.html") in ascending byte order. Entries
// whose compressed bytes are identical share one blob. Nothing here is copied at run
// time; an asset is decompressed when it is served.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace plotvane::app {

struct AssetBlob {
  uint64_t offset;
  uint64_t size;
};

struct AssetEntry {
  std::string_view key;
  uint32_t blob;
};

struct FrontendAssetTable {
  std::span<const AssetEntry> entries;  // ascending key order
  std::span<const AssetBlob> blobs;     // distinct compressed byte strings
  const unsigned char* data = nullptr;
  // "'sha256-<base64>'" of every ".js" file's content, sorted, duplicates kept.
  std::span<const std::string_view> script_hashes;
  // HTML file -> hashes of its inline scripts; the front end has none.
  std::span<const std::pair<std::string_view, std::span<const std::string_view>>>
      inline_script_hashes;

  // The compressed bytes of exactly `key`; nothing for any other spelling.
  std::optional<std::span<const uint8_t>> find(std::string_view key) const;
  // find() decompressed.
  std::optional<std::vector<uint8_t>> load(std::string_view key) const;
};

// Decodes one Brotli stream; nothing when it is damaged or truncated.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> packed);

// The table compiled from apps/desktop/dist (or, for a test build, its own folder).
const FrontendAssetTable& embedded_assets();

}  // namespace plotvane::app
