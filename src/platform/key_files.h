#pragma once

// Persistence of the key stores of this platform: one file per key name in a
// folder of the store, holding named records (algorithm, key parts,
// properties). A key file is created once and never replaced: creation links
// a fully written temporary file to the key's name and fails when that name
// exists, so two processes creating one key end with exactly one.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_storage.h"

namespace korvelin::platform {

using KeyRecords = std::map<std::string, std::vector<uint8_t>, std::less<>>;

// Largest key file read back.
inline constexpr size_t kMaxKeyFileSize = 256 * 1024;

// Key names are 1 to 128 characters of letters, digits, ".", "-" and "_",
// not starting with ".".
bool is_valid_key_name(std::string_view name);

// Rules both stores of this platform share: the properties a new key takes
// before it is finalized, and what a creation may ask for.
KeyStatus new_key_property_status(bool finalized, std::string_view property, std::span<const uint8_t> value);
KeyStatus new_key_status(std::string_view algorithm, std::string_view name, uint32_t flags);
inline KeyStatus open_flags_status(uint32_t flags) {
  return (flags & ~kMachineKeyFlag) == 0 ? key_status::ok : key_status::bad_flags;
}

std::vector<uint8_t> encode_key_records(const KeyRecords& records);
std::optional<KeyRecords> decode_key_records(std::span<const uint8_t> bytes);

class KeyFolder {
 public:
  // An absolute path; the folder and its missing parents are created on the
  // first write. Links on the way are refused.
  explicit KeyFolder(std::string path);

  const std::string& path() const { return path_; }

  // bad_keyset when there is no such key, bad_data when the file is damaged.
  KeyStatus read(std::string_view name, KeyRecords& records) const;
  // exists when the name is taken.
  KeyStatus create(std::string_view name, const KeyRecords& records) const;
  KeyStatus remove(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace korvelin::platform
