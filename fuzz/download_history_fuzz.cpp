// Fuzz target: the reader of "history.json". Whatever it accepts must write
// back to a text that reads as the same records and writes to the same bytes
// again; whatever it refuses is refused with the one unreadable error. The
// append's ordering rule keeps at most the cap, the new record first, and no
// other record of its package in its file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/downloads/download_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = korvelin::parse_download_history(text);
  if (!records) {
    if (records.error().code != "download_history_unavailable" ||
        records.error().message != "Local download history is unreadable." || records.error().technical) {
      std::abort();
    }
    return 0;
  }
  for (auto& record : *records) record.warning.reset();  // stored records never carry one
  const std::string written = korvelin::serialize_download_history(*records);
  auto again = korvelin::parse_download_history(written);
  if (!again || *again != *records) std::abort();
  if (korvelin::serialize_download_history(*again) != written) std::abort();

  if (!records->empty()) {
    const korvelin::DownloadRecord newest = records->back();
    auto next = korvelin::history_with(*records, newest);
    if (next.empty() || next.size() > korvelin::kHistoryRecordLimit || next.front() != newest) std::abort();
    for (size_t i = 1; i < next.size(); ++i) {
      if (next[i].package_id == newest.package_id && next[i].local_path == newest.local_path) std::abort();
    }
  }
  return 0;
}
