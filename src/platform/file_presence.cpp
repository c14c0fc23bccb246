/*
 * Answers questions about a path, or unlinks it, with one system call each and no stored state, so
 * an answer may be outdated once returned.
 */
#include "platform/file_presence.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace korvelin::platform {

bool path_has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_existing_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathLookup look_up_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return PathLookup::found;
  // ENOTDIR, from a file used as a folder in the path, counts as failed.
  return errno == ENOENT ? PathLookup::not_found : PathLookup::failed;
}

RemoveOutcome remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return RemoveOutcome::removed;
  return errno == ENOENT ? RemoveOutcome::absent : RemoveOutcome::failed;
}

}  // namespace korvelin::platform
