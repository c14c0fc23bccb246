// The saved session's plaintext codec. Two texts written and read back give
// the same two texts; a text the reader takes is written again to a plaintext
// that reads back to the same record; a text that is not UTF-8 is never
// written.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/auth/session_file.h"
#include "core/json.h"
#include "security/path_text.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = korvelin::decode_persisted_session(text)) {
    auto written = korvelin::session_plaintext(record->device_id, record->refresh_token);
    check(written.has_value());
    check(korvelin::decode_persisted_session(*written) == record);
  }

  FuzzedDataProvider in(data, size);
  const std::string device_id = in.ConsumeRandomLengthString(256);
  const std::string refresh_token = in.ConsumeRemainingBytesAsString();
  auto plaintext = korvelin::session_plaintext(device_id, refresh_token);
  const bool utf8 = korvelin::is_valid_utf8(device_id) && korvelin::is_valid_utf8(refresh_token);
  check(plaintext.has_value() == utf8);
  if (!plaintext) return 0;
  check(plaintext->starts_with("{\"deviceId\":\""));
  auto parsed = korvelin::parse_json_strict(*plaintext);
  check(parsed && parsed->is_object() && parsed->size() == 2);
  check(korvelin::decode_persisted_session(*plaintext) == korvelin::PersistedSession{device_id, refresh_token});
  return 0;
}
