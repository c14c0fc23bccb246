#include "platform/key_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hex.h"
#include "core/log.h"
#include "core/random.h"
#include "platform/app_data.h"
#include "platform/file_system.h"
#include "platform/temp_sweep.h"

namespace korvelin::platform {

namespace {

namespace ks = key_status;

constexpr uint8_t kRecordsMagic[4] = {'K', 'V', 'K', 'R'};
// A key file is written as ".korvelin-key-<24 hex digits>.part" first.
constexpr std::string_view kKeyTempPrefix = ".korvelin-key-";
constexpr size_t kKeyTempRandomBytes = 12;
constexpr size_t kMaxKeyNameSize = 128;

void put_u16(std::vector<uint8_t>& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, size_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

struct Reader {
  std::span<const uint8_t> bytes;
  size_t at = 0;

  bool take(size_t count, std::span<const uint8_t>& out) {
    if (count > bytes.size() - at) return false;
    out = bytes.subspan(at, count);
    at += count;
    return true;
  }
  bool number(size_t width, size_t& value) {
    std::span<const uint8_t> raw;
    if (!take(width, raw)) return false;
    value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<size_t>(raw[i]) << (8 * i);
    return true;
  }
};

KeyStatus missing_or_failed(FsError error) {
  return error == FsError::not_found ? ks::bad_keyset : ks::internal_error;
}


std::string file_name(std::string_view name) { return std::string(name) + ".key"; }

}  // namespace

bool is_valid_key_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyNameSize || name[0] == '.') return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

KeyStatus new_key_property_status(bool finalized, std::string_view property, std::span<const uint8_t> value) {
  if (finalized) return ks::not_permitted;
  if (property != kPropertyExportPolicy && property != kPropertyKeyUsage) return ks::not_supported;
  return value.size() == 4 ? ks::ok : ks::invalid_parameter;
}

KeyStatus new_key_status(std::string_view algorithm, std::string_view name, uint32_t flags) {
  if (KeyStatus status = open_flags_status(flags); status != ks::ok) return status;
  if (algorithm != kAlgorithmEcdsaP256) return ks::not_supported;
  return is_valid_key_name(name) ? ks::ok : ks::invalid_parameter;
}

std::vector<uint8_t> encode_key_records(const KeyRecords& records) {
  std::vector<uint8_t> out(std::begin(kRecordsMagic), std::end(kRecordsMagic));
  put_u32(out, records.size());
  for (const auto& [name, value] : records) {
    put_u16(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    put_u32(out, value.size());
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

std::optional<KeyRecords> decode_key_records(std::span<const uint8_t> bytes) {
  Reader reader{bytes};
  std::span<const uint8_t> magic;
  size_t count = 0;
  if (!reader.take(4, magic) || !std::equal(magic.begin(), magic.end(), kRecordsMagic) || !reader.number(4, count)) {
    return std::nullopt;
  }
  KeyRecords records;
  for (size_t i = 0; i < count; ++i) {
    size_t name_size = 0;
    size_t value_size = 0;
    std::span<const uint8_t> name;
    std::span<const uint8_t> value;
    if (!reader.number(2, name_size) || !reader.take(name_size, name) || !reader.number(4, value_size) ||
        !reader.take(value_size, value)) {
      return std::nullopt;
    }
    auto [_, inserted] = records.emplace(std::string(name.begin(), name.end()), std::vector<uint8_t>(value.begin(), value.end()));
    if (!inserted) return std::nullopt;
  }
  if (reader.at != bytes.size()) return std::nullopt;
  return records;
}

KeyFolder::KeyFolder(std::string path) : path_(std::move(path)) {}

KeyStatus KeyFolder::read(std::string_view name, KeyRecords& records) const {
  if (!is_valid_key_name(name)) return ks::invalid_parameter;
  auto folder = open_folder_path(path_, FolderWalk::existing);
  if (!folder) return missing_or_failed(folder.error());
  auto file = open_for_reading_at(*folder, file_name(name));
  if (!file) return missing_or_failed(file.error());
  auto info = entry_of(*file);
  if (!info || info->kind != EntryKind::regular || info->size > kMaxKeyFileSize) return ks::bad_data;
  std::vector<uint8_t> bytes(static_cast<size_t>(info->size));
  auto filled = read_up_to(*file, bytes);
  if (!filled || *filled != bytes.size()) return ks::bad_data;
  auto decoded = decode_key_records(bytes);
  if (!decoded) return ks::bad_data;
  records = std::move(*decoded);
  return ks::ok;
}

KeyStatus KeyFolder::create(std::string_view name, const KeyRecords& records) const {
  if (!is_valid_key_name(name)) return ks::invalid_parameter;
  // The key folder is for its owner only, and so is every folder of the
  // launcher's own data on the way (the machine's key folders' parents are
  // left as they are).
  const std::string own = launcher_data_folder().value_or(std::string());
  auto folder = open_folder_path(path_, FolderWalk::create, own);
  if (!folder || !make_owner_only(*folder)) return ks::internal_error;
  // Creators of keys take no lock: only leftovers too old to belong to a
  // creation still under way go.
  const TempNamePattern leftovers[] = {{std::string(kKeyTempPrefix), 2 * kKeyTempRandomBytes}};
  sweep_temporaries_once(*folder, leftovers, SweepRule::stale_only);
  uint8_t random[kKeyTempRandomBytes];
  if (!fill_random(random)) return ks::internal_error;
  const std::string temporary = std::string(kKeyTempPrefix) + hex_lower(random) + ".part";
  auto file = create_new_file_at(*folder, temporary);
  if (!file) return ks::internal_error;
  bool written = write_all(*file, encode_key_records(records)) && sync_file(*file) && close_file(*file);
  KeyStatus status = ks::internal_error;
  // A link never replaces an existing name: the first creator wins.
  if (written) {
    if (::linkat(folder->get(), temporary.c_str(), folder->get(), file_name(name).c_str(), 0) == 0) {
      status = ks::ok;
    } else if (errno == EEXIST) {
      status = ks::exists;
    }
  }
  remove_file_at(*folder, temporary);
  // Once linked the key is in place: a failed flush of the folder only means
  // the new name may not be durable yet, so the creation still succeeds.
  if (status == ks::ok && !sync_folder(*folder)) {
    diag_line("[korvelin-platform] warning folder_sync_failed file=" + file_name(name));
  }
  return status;
}

KeyStatus KeyFolder::remove(std::string_view name) const {
  if (!is_valid_key_name(name)) return ks::invalid_parameter;
  auto folder = open_folder_path(path_, FolderWalk::existing);
  if (!folder) return missing_or_failed(folder.error());
  auto entry = entry_at(*folder, file_name(name));
  if (!entry) return missing_or_failed(entry.error());
  remove_file_at(*folder, file_name(name));
  if (entry_at(*folder, file_name(name))) return ks::internal_error;
  sync_folder(*folder);
  return ks::ok;
}

}  // namespace korvelin::platform
