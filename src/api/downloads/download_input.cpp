#include "api/downloads/download_input.h"

#include "core/uuid.h"

namespace korvelin {
namespace {

constexpr std::size_t kMaxPackageCodeBytes = 64;
constexpr std::size_t kMaxTitleBytes = 1024;
constexpr std::size_t kMaxVersionBytes = 128;

enum class Presence { required, optional };

struct TextField {
  const char* key;
  Presence presence;
  std::string DownloadInput::* required;
  std::optional<std::string> DownloadInput::* optional;
};

constexpr TextField kFields[] = {
    {"packageCode", Presence::required, &DownloadInput::package_code, nullptr},
    {"packageId", Presence::required, &DownloadInput::package_id, nullptr},
    {"title", Presence::required, &DownloadInput::title, nullptr},
    {"language", Presence::optional, nullptr, &DownloadInput::language},
    {"zone", Presence::optional, nullptr, &DownloadInput::zone},
    {"version", Presence::required, &DownloadInput::version, nullptr},
    {"requestId", Presence::required, &DownloadInput::request_id, nullptr},
    {"destination", Presence::optional, nullptr, &DownloadInput::destination},
};

}  // namespace

TextResult<DownloadInput> decode_download_input(const Json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected struct DownloadInput");
  DownloadInput input;
  for (const auto& field : kFields) {
    auto it = value.find(field.key);
    const bool missing = it == value.end();
    if (field.presence == Presence::required) {
      if (missing) return std::unexpected(std::string("missing field `") + field.key + "`");
      if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + field.key + "`, expected a string");
      input.*field.required = it->get<std::string>();
      continue;
    }
    if (missing || it->is_null()) continue;
    if (!it->is_string()) {
      return std::unexpected(std::string("invalid type for `") + field.key + "`, expected a string or null");
    }
    input.*field.optional = it->get<std::string>();
  }
  return input;
}

Status check_download_input_fields(const DownloadInput& input) {
  const bool ok = !input.package_code.empty() && input.package_code.size() <= kMaxPackageCodeBytes &&
                  is_uuid_text(input.package_id) && is_uuid_text(input.request_id) &&
                  input.title.size() <= kMaxTitleBytes && input.version.size() <= kMaxVersionBytes;
  if (!ok) return fail(ErrorCode::validation_error, kDownloadInputInvalidMessage);
  return {};
}

}  // namespace korvelin
