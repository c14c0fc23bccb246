// The destination-folder rules, both flavours: a folder the rules accept
// comes back in normal form, and that form passes the rules again unchanged.
// An accepted POSIX folder is absolute, has no trailing "/", empty, "." or
// ".." component, and lies outside the system folders; an accepted Windows
// folder starts with a drive letter and uses "\" only.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "security/destination_folder.h"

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
  } else {
    check(folder.error().code == "invalid_destination");
  }

  if (auto folder = validate_destination_folder_windows(path, windows_roots)) {
    check(folder->size() >= 3 && (*folder)[1] == ':' && (*folder)[2] == '\\');
    check(folder->find('/') == std::string::npos && folder->back() != '\\');
    check(validate_destination_folder_windows(*folder, windows_roots) == folder);
  } else {
    check(folder.error().code == "invalid_destination");
  }
  return 0;
}
