#include "platform/staged_install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace korvelin::platform {
namespace {

// Install trees are shallow; one deeper than this is not switched in, and
// what is deeper in a leftover stays for a later sweep.
constexpr int kTreeDepth = 64;

struct InstallPlace {
  std::string parent_path;
  std::string name;
  UniqueFd parent;
};

// The install's parent folder, opened without passing a link, and the
// install's name in it; the install must be a folder there.
TextResult<InstallPlace> install_place(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (path.empty() || path[0] != '/' || path == "/") return fail_text("the install folder is not an absolute folder");
  const std::size_t slash = path.rfind('/');
  InstallPlace place{slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1), UniqueFd()};
  if (place.name == "." || place.name == "..") return fail_text("the install folder is not an absolute folder");
  auto parent = open_folder_path(place.parent_path, FolderWalk::existing);
  if (!parent) return fail_text("the install's parent folder cannot be opened");
  place.parent = std::move(*parent);
  auto entry = entry_at(place.parent, place.name);
  if (!entry || entry->kind != EntryKind::directory) return fail_text("the install is not a folder");
  return place;
}

// Staging and old folders of the install `name`: hidden, and named after it
// so that those of another install in the same parent never match.
std::string leftover_prefix(const std::string& install_name) { return "." + install_name + ".update"; }

UniqueFd open_inner_folder(int folder, const std::string& name) {
  return UniqueFd(retry_on_interrupt(
      [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
}

bool is_folder_at(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether `relative` ("bin/x") is a regular file below `folder`, no link on the way.
bool holds_regular_file(int folder, const std::string& relative) {
  UniqueFd current;
  int at = folder;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) {
      struct stat st {};
      return ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    current = open_inner_folder(at, part);
    if (!current.valid()) return false;
    at = current.get();
    start = slash + 1;
  }
}

// Whether every folder of the old tree is a folder in the new one. The
// switch replaces the whole install folder: one that holds more than the
// release's folders (a shared prefix such as ~/.local, or files a user put
// there) is not the release's own and is never replaced.
bool folders_within(int old_folder, int new_folder, int depth) {
  if (depth < 0) return false;
  for (const std::string& name : folder_entry_names(old_folder)) {
    if (!is_folder_at(old_folder, name)) continue;
    if (!is_folder_at(new_folder, name)) return false;
    const UniqueFd old_inner = open_inner_folder(old_folder, name);
    const UniqueFd new_inner = open_inner_folder(new_folder, name);
    if (!old_inner.valid() || !new_inner.valid() || !folders_within(old_inner.get(), new_inner.get(), depth - 1)) {
      return false;
    }
  }
  return true;
}

// Puts every file and folder of the tree on the disk, the folder last. Links
// and other kinds are written with the folder that names them.
bool sync_tree(int folder, int depth) {
  if (depth < 0) return false;
  for (const std::string& name : folder_entry_names(folder)) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      const UniqueFd inner = open_inner_folder(folder, name);
      if (!inner.valid() || !sync_tree(inner.get(), depth - 1)) return false;
    } else if (S_ISREG(st.st_mode)) {
      const UniqueFd file(retry_on_interrupt([&] {
        return ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      }));
      if (!file.valid() || retry_on_interrupt([&] { return ::fsync(file.get()); }) != 0) return false;
    }
  }
  return retry_on_interrupt([&] { return ::fsync(folder); }) == 0;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Removes a private folder made here however the install ends.
class FolderRemoval {
 public:
  FolderRemoval(const UniqueFd& parent, std::string name, int depth)
      : parent_(parent), name_(std::move(name)), depth_(depth) {}
  ~FolderRemoval() {
    if (armed_) remove_tree_at(parent_.get(), name_, depth_);
  }
  FolderRemoval(const FolderRemoval&) = delete;
  FolderRemoval& operator=(const FolderRemoval&) = delete;
  void disarm() { armed_ = false; }

 private:
  const UniqueFd& parent_;
  std::string name_;
  int depth_;
  bool armed_ = true;
};

std::string ending_text(const ProgramEnd& end) {
  return end.exited ? "the installer exited with " + std::to_string(end.code)
                    : "the installer was ended by signal " + std::to_string(end.code);
}

}  // namespace

TextResult<void> install_staged(std::span<const uint8_t> installer, const StagedInstall& how) {
  const InstallPlace place = KORVELIN_TRY(install_place(how.install_folder));

  // The installer, in a private folder of the user's temporary folder.
  const std::string temporary_path = user_temporary_folder();
  auto temporary = open_folder_path(temporary_path, FolderWalk::existing);
  if (!temporary) return fail_text("the temporary folder cannot be opened");
  auto installer_folder = make_private_folder_at(*temporary, temporary_path, how.installer_folder_prefix);
  if (!installer_folder) return fail_text("the installer's folder cannot be made");
  FolderRemoval remove_installer(*temporary, base_name(installer_folder->path), 0);
  {
    auto file = create_new_file_at(installer_folder->handle, how.installer_file_name);
    auto written = file ? write_all(*file, installer) : FsStatus(std::unexpected(file.error()));
    if (written) written = sync_file(*file);
    if (written) written = close_file(*file);
    if (!written) return fail_text("the installer cannot be written");
  }

  // Its prefix: a fresh folder beside the install.
  auto staging = make_private_folder_at(place.parent, place.parent_path, leftover_prefix(place.name));
  if (!staging) return fail_text("no staging folder can be made beside the install");
  const std::string staging_name = base_name(staging->path);
  FolderRemoval remove_staging(place.parent, staging_name, kTreeDepth);

  std::vector<std::string> arguments = {installer_folder->path + "/" + how.installer_file_name};
  for (auto& argument : how.installer_arguments(staging->path)) arguments.push_back(std::move(argument));
  auto ran = run_to_end(how.shell, arguments);
  if (!ran) return fail_text("the installer cannot be started");
  if (!ran->succeeded()) return fail_text(ending_text(*ran));

  const int staged = staging->handle.get();
  // The installer may have set the folder's time from its archive: it is
  // in use now, whatever a sweep that ignores its lock would read.
  ::futimens(staged, nullptr);
  if (!holds_regular_file(staged, how.required_file)) return fail_text("the installer did not install the program");
  const UniqueFd old_install = open_inner_folder(place.parent.get(), place.name);
  if (!old_install.valid()) return fail_text("the install cannot be opened");
  if (!folders_within(old_install.get(), staged, kTreeDepth)) {
    return fail_text("the install holds folders the release does not");
  }
  struct stat install_info {};
  if (::fstat(old_install.get(), &install_info) != 0 || ::fchmod(staged, install_info.st_mode & 07777) != 0) {
    return fail_text("the staging folder cannot take the install's mode");
  }
  if (!sync_tree(staged, kTreeDepth)) return fail_text("the new files cannot be put on the disk");

  if (::renameat2(place.parent.get(), staging_name.c_str(), place.parent.get(), place.name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return fail_text("the staging folder cannot be switched with the install");
  }
  // Switched: the staging name now holds the old release, which goes with
  // the removal; a failed flush of the parent cannot undo what is done.
  (void)sync_folder(place.parent);
  return {};
}

int sweep_install_leftovers(const std::string& install_folder, std::chrono::seconds older_than) {
  auto place = install_place(install_folder);
  if (!place) return 0;
  return sweep_private_folders_at(place->parent, leftover_prefix(place->name), older_than, kTreeDepth);
}

}  // namespace korvelin::platform
