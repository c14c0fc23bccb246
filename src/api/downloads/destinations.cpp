#include "api/downloads/destinations.h"

#include "api/state/api_state.h"
#include "platform/file_presence.h"
#include "security/destination_folder.h"
#include "security/file_errors.h"
#include "security/path_text.h"

namespace korvelin {
namespace {

constexpr std::string_view kExtendedPrefix = "\\\\?\\";

NativeError selection_unavailable() { return new_native_error(ErrorCode::unexpected, kFolderSelectionUnavailableMessage); }

bool has_drive_letter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

DestinationRoots destination_roots(ApiState& state) { return DestinationRoots{state.zel_root, state.folder_selection}; }

std::string cut_picker_title(std::string_view title) {
  std::u32string scalars = decode_utf8_lossy(title);
  if (scalars.size() > kPickerTitleLimit) scalars.resize(kPickerTitleLimit);
  return encode_utf8(scalars);
}

std::optional<std::string> local_path_from_file_url(std::string_view url) {
  constexpr std::string_view kScheme = "file://";
  if (url.size() < kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    if (i + 2 >= path.size() || hex_value(path[i + 1]) < 0 || hex_value(path[i + 2]) < 0) return std::nullopt;
    const char byte = static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
    if (byte == '\0') return std::nullopt;
    decoded += byte;
    i += 2;
  }
  return decoded;
}

bool same_folder_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (has_drive_letter(a) && has_drive_letter(b)) {
    return ascii_upper(a[0]) == ascii_upper(b[0]) && a.substr(1) == b.substr(1);
  }
  return a == b;
}

std::string picker_start_folder(const DestinationRoots& roots, const std::optional<std::string>& asked) {
  std::optional<std::string> picked;
  if (auto guard = roots.selection.lock()) picked = **guard;
  for (const auto& candidate : {asked, picked, std::optional<std::string>(lossy_path_text(roots.zel_root))}) {
    if (!candidate) continue;
    auto normalised = validate_destination_folder(*candidate);
    if (!normalised) continue;
    std::string folder = *normalised;
    while (!folder.empty() && !platform::is_existing_folder(folder)) {
      const size_t cut = folder.find_last_of('/');
      folder = cut == std::string::npos || cut == 0 ? std::string() : folder.substr(0, cut);
    }
    if (!folder.empty()) return folder;
  }
  return {};
}

Result<std::string> accept_picked_folder(FolderSelection& selection, const PickedFolder& picked) {
  std::optional<std::string> path = picked.value;
  if (picked.kind == PickedFolder::Kind::uri) path = local_path_from_file_url(picked.value);
  if (!path) return fail(ErrorCode::invalid_destination, kNotLocalFolderMessage);
  const std::string normalised = KORVELIN_TRY(validate_destination_folder(lossy_path_text(*path)));
  std::string text = lossy_path_text(normalised);
  auto guard = selection.lock();
  if (!guard) return fail(selection_unavailable());
  **guard = text;
  return text;
}

Result<std::string> check_chosen_folder(const DestinationRoots& roots, const std::optional<std::string>& destination) {
  const std::string candidate = destination ? *destination : lossy_path_text(roots.zel_root);
  std::string normalised = KORVELIN_TRY(validate_destination_folder(candidate));
  auto guard = roots.selection.lock();
  if (!guard) return fail(selection_unavailable());
  const bool allowed =
      same_folder_path(normalised, roots.zel_root) || (**guard && same_folder_path(normalised, ***guard));
  if (!allowed) return fail(ErrorCode::invalid_destination, kUsePickerMessage);
  return normalised;
}

Result<std::string> check_chosen_folder(ApiState& state, const std::optional<std::string>& destination) {
  return check_chosen_folder(destination_roots(state), destination);
}

Result<std::string> resolve_download_destination(const PreparedFolder& folder) {
  auto final_path = prepared_folder_final_path(folder);
  if (!final_path) return fail(ErrorCode::invalid_destination, kUnresolvedDestinationMessage);
  if (!is_valid_utf8(*final_path)) return fail(ErrorCode::invalid_destination, kNotUnicodeDestinationMessage);
  std::string_view view = *final_path;
  if (view.size() >= kExtendedPrefix.size() && view.substr(0, kExtendedPrefix.size()) == kExtendedPrefix) {
    view.remove_prefix(kExtendedPrefix.size());
  }
  std::string text(view);
  KORVELIN_TRY(validate_destination_folder(text));
  return text;
}

}  // namespace korvelin
