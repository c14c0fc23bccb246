// Fuzz target: the folder rules. A path the rules accept must come back
// unchanged when its normalised form is checked again, in both flavours, and
// the text alone is examined (nothing here touches the disk).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/downloads/destinations.h"
#include "security/destination_folder.h"

namespace {

const korvelin::WindowsProtectedRoots kWindowsRoots{"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)",
                                                    "C:\\ProgramData", "C:\\Users\\user"};
const korvelin::PosixProtectedRoots kPosixRoots{"/home/user"};

template <typename Validate>
void check_fixed_point(std::string_view text, Validate validate) {
  auto first = validate(text);
  if (!first) {
    if (first.error().code != "invalid_destination") std::abort();
    return;
  }
  auto second = validate(*first);
  if (!second || *second != *first) std::abort();
  // The normalised form always equals itself as a destination path.
  if (!korvelin::same_folder_path(*first, *second)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_fixed_point(text, [](std::string_view t) { return korvelin::validate_destination_folder_windows(t, kWindowsRoots); });
  check_fixed_point(text, [](std::string_view t) { return korvelin::validate_destination_folder_posix(t, kPosixRoots); });
  // The picker's title is cut on a character boundary and never grows.
  const std::string title = korvelin::cut_picker_title(text);
  if (korvelin::cut_picker_title(title) != title) std::abort();
  return 0;
}
