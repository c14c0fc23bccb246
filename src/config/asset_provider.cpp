#include "config/asset_provider.h"

#include <algorithm>

#include <brotli/decode.h>

#include "core/sorted_find.h"

namespace korvelin {

std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(stream.size());
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  uint8_t chunk[16384];
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT with no input left means the stream ended early; bytes
  // after the end of the stream mean it is not the stream that was stored.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> AssetProvider::get_asset(std::string_view path) const {
  const AssetEntry* entry = find_sorted(table_.assets, path, [](const AssetEntry& e) { return e.path; });
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->stream);
}

std::vector<std::pair<std::string_view, std::span<const uint8_t>>> AssetProvider::list_assets() const {
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> out;
  out.reserve(table_.assets.size());
  for (const AssetEntry& entry : table_.assets) out.emplace_back(entry.path, entry.stream);
  return out;
}

std::vector<CspHash> AssetProvider::page_csp_hashes(std::string_view page) const {
  std::vector<CspHash> out(table_.global_hashes.begin(), table_.global_hashes.end());
  const PageHashes* own = find_sorted(table_.pages, page, [](const PageHashes& p) { return p.page; });
  if (own != nullptr) out.insert(out.end(), own->hashes.begin(), own->hashes.end());
  return out;
}

}  // namespace korvelin
