// The destination-folder rules, both flavours, with fuzzed protected roots: a
// folder the rules accept comes back in normal form, and that form passes the
// rules again unchanged and is the same folder path as itself. An accepted
// POSIX folder is absolute, has no trailing "/", empty, "." or ".."
// component, and lies outside the system folders; an accepted Windows folder
// starts with a drive letter and uses "\" only. The text alone is examined
// (nothing here touches the disk). The folder picker's title is cut on a
// character boundary and, cut again, stays the same.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "api/downloads/destinations.h"
#include "security/destination_folder.h"
#include "security/path_text.h"
#include "windows_rules/destination_folder_windows.h"

namespace {

using namespace korvelin;

void check(bool holds) {
  if (!holds) std::abort();
}

std::optional<std::string> maybe(FuzzedDataProvider& in, const char* usual) {
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: return std::nullopt;
    case 1: return std::string(usual);
    default: return in.ConsumeRandomLengthString(64);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const PosixProtectedRoots posix_roots{maybe(in, "/home/user")};
  const WindowsProtectedRoots windows_roots{maybe(in, "C:\\Windows"), maybe(in, "C:\\Program Files"),
                                            maybe(in, "C:\\Program Files (x86)"), maybe(in, "C:\\ProgramData"),
                                            maybe(in, "C:\\Users\\user")};
  const std::string path = in.ConsumeRemainingBytesAsString();

  if (auto folder = validate_destination_folder_posix(path, posix_roots)) {
    check(folder->size() > 1 && folder->front() == '/' && folder->back() != '/');
    check(folder->find("//") == std::string::npos && folder->find("/./") == std::string::npos &&
          folder->find("/../") == std::string::npos && !folder->ends_with("/.") && !folder->ends_with("/.."));
    check(!is_inside_posix_system_folder(*folder));
    check(validate_destination_folder_posix(*folder, posix_roots) == folder);
    check(same_folder_path(*folder, *folder));
  } else {
    check(folder.error().code == "invalid_destination");
  }

  if (auto folder = validate_destination_folder_windows(path, windows_roots)) {
    check(folder->size() >= 3 && (*folder)[1] == ':' && (*folder)[2] == '\\');
    check(folder->find('/') == std::string::npos && folder->back() != '\\');
    check(validate_destination_folder_windows(*folder, windows_roots) == folder);
    check(same_folder_path(*folder, *folder));
  } else {
    check(folder.error().code == "invalid_destination");
  }

  // Cut again, the title stays as it is; a valid text only ever shortens
  // (invalid bytes become replacement characters).
  const std::string title = cut_picker_title(path);
  check(cut_picker_title(title) == title);
  if (is_valid_utf8(path)) check(title.size() <= path.size() && path.starts_with(title));
  return 0;
}
