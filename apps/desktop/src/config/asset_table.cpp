/*
 * Looks up embedded front-end files by key and unpacks them. load() goes through find() for the
 * compressed bytes, then through brotli_decompress(), and an empty result from either step ends as
 * "no asset".
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace plotvane::app {

std::optional<std::span<const uint8_t>> FrontendAssetTable::find(std::string_view key) const {
  auto it =
      std::lower_bound(entries.begin(), entries.end(), key,
                       [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  // lower_bound gives the first key not below the wanted one, so equality must still be checked.
  // It relies on entries being sorted.
  if (it == entries.end() || it->key != key || it->blob >= blobs.size()) return std::nullopt;
  const AssetBlob& blob = blobs[it->blob];
  return std::span<const uint8_t>(data + blob.offset, blob.size);
}

std::optional<std::vector<uint8_t>> FrontendAssetTable::load(std::string_view key) const {
  auto packed = find(key);
  if (!packed) return std::nullopt;
  return brotli_decompress(*packed);
}

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> packed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  size_t available_in = packed.size();
  const uint8_t* next_in = packed.data();
  uint8_t chunk[64 * 1024];
  for (;;) {
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // Only the part of the chunk written in this round is appended; next_out marks its end.
    out.insert(out.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the stream
      return out;
    }
    // The whole input was handed over at the start, so a request for more input means truncation
    // and falls through to the failure below.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends early
  }
}

}  // namespace plotvane::app
