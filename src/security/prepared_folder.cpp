#include "security/prepared_folder.h"

#include <array>
#include <optional>

#include "platform/app_data.h"
#include "security/destination_folder.h"

namespace korvelin {

namespace {

using platform::EntryKind;
using platform::FsError;

std::unexpected<NativeError> refuse() { return std::unexpected(invalid_destination_error()); }

bool is_at_or_under(std::string_view path, std::string_view root) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The protected roots as the file system resolves them (on merged systems
// /lib is /usr/lib, and a home folder may itself sit behind a link).
struct ResolvedRoots {
  const std::vector<std::string>& system;
  std::optional<std::string> home;
};

// The system folders are resolved once per process: they are laid out when
// the system is installed, and every folder preparation (one per sign-in
// lock, so one per authenticated request) would otherwise resolve all of
// them again. The home folder comes from the environment and is resolved
// each time.
const std::vector<std::string>& resolved_system_folders() {
  static const std::vector<std::string> folders = [] {
    static constexpr auto kSystemFolders = std::to_array<std::string_view>(
        {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt",
         "/proc", "/run", "/sbin", "/snap", "/srv", "/sys", "/usr", "/var"});
    std::vector<std::string> resolved_folders;
    for (std::string_view folder : kSystemFolders) {
      if (auto resolved = platform::resolve_path(std::string(folder)); resolved && *resolved != "/") {
        resolved_folders.push_back(std::move(*resolved));
      }
    }
    return resolved_folders;
  }();
  return folders;
}

ResolvedRoots resolve_protected_roots() {
  ResolvedRoots roots{resolved_system_folders(), std::nullopt};
  if (auto home = posix_protected_roots_from_environment().home) {
    if (auto resolved = platform::resolve_path(*home)) roots.home = std::move(*resolved);
  }
  return roots;
}

bool is_protected_final_path(std::string_view final_path, const ResolvedRoots& roots, bool is_target) {
  if (is_inside_posix_system_folder(final_path)) return true;
  for (const std::string& root : roots.system) {
    if (is_at_or_under(final_path, root)) return true;
  }
  // The root itself and the home folder itself are refused only as the
  // destination; the walk passes through them on the way down.
  return is_target && (final_path == "/" || (roots.home && final_path == *roots.home));
}

std::vector<std::string> components_of(std::string_view normalised) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= normalised.size()) {
    size_t end = normalised.find('/', start);
    if (end == std::string_view::npos) end = normalised.size();
    parts.emplace_back(normalised.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

Status reject_reparse_point(const platform::UniqueFd& folder, const std::string& name) {
  auto entry = platform::entry_at(folder, name);
  if (!entry) return entry.error() == FsError::not_found ? Status{} : refuse();
  if (entry->kind == EntryKind::symlink) return refuse();
  return {};
}

Result<PreparedFolder> prepare_destination_folder(std::string_view path) {
  std::string validated = KORVELIN_TRY(validate_destination_folder(path));
  const ResolvedRoots roots = resolve_protected_roots();

  // The launcher's own data folders are private to the user.
  std::string own;
  if (auto data = platform::launcher_data_folder()) {
    if (auto normalised = validate_destination_folder(*data)) own = std::move(*normalised);
  }

  PreparedFolder prepared;
  prepared.path_ = std::move(validated);
  auto root = platform::open_root_folder();
  if (!root) return refuse();
  prepared.handles_.push_back(std::move(*root));

  const std::vector<std::string> components = components_of(prepared.path_);
  std::string walked;
  for (size_t i = 0; i < components.size(); ++i) {
    const std::string& name = components[i];
    walked += "/" + name;
    const bool private_folder = platform::is_at_or_below(walked, own);
    const platform::UniqueFd& parent = prepared.handles_.back();
    // One look at the entry: a link is refused, a missing folder is made.
    if (auto entry = platform::entry_at(parent, name); !entry) {
      if (entry.error() != FsError::not_found) return refuse();
      const auto access = private_folder ? platform::FolderAccess::owner_only : platform::FolderAccess::umask;
      if (!platform::make_folder_at(parent, name, access)) return std::unexpected(storage_unavailable_error());
    } else if (entry->kind == EntryKind::symlink) {
      return refuse();
    }
    auto folder = platform::open_folder_at(parent, name);
    if (!folder) return refuse();
    auto info = platform::entry_of(*folder);
    if (!info || info->kind != EntryKind::directory) return refuse();
    if (private_folder && !platform::make_owner_only(*folder)) return std::unexpected(storage_unavailable_error());
    auto final_path = platform::final_path(*folder);
    if (!final_path || is_protected_final_path(*final_path, roots, i + 1 == components.size())) return refuse();
    prepared.handles_.push_back(std::move(*folder));
  }
  return prepared;
}

Result<std::string> prepared_folder_final_path(const PreparedFolder& folder) {
  auto final_path = platform::final_path(folder.handle());
  if (!final_path) return refuse();
  return std::move(*final_path);
}

Result<uint64_t> prepared_folder_available_bytes(const PreparedFolder& folder) {
  auto bytes = platform::available_bytes(folder.handle());
  if (!bytes) return std::unexpected(storage_unavailable_error());
  return *bytes;
}

}  // namespace korvelin
