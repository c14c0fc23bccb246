/*
 * Gives a test its own folder, file access by relative path and a way to backdate entries. A
 * folder that cannot be made aborts the process, while a failed read gives an empty string and a
 * failed removal is ignored.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvelin::testing {

TempDir::TempDir() {
  // Always under /tmp so that the folder passes the launcher's own folder
  // rules, whatever TMPDIR says.
  char name[] = "/tmp/korvelin-test-XXXXXX";
  if (::mkdtemp(name) == nullptr) std::abort();
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::join(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void TempDir::write(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(join(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::string TempDir::read(std::string_view relative) const {
  std::ifstream in(join(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool set_file_times(const std::string& path, std::chrono::seconds changed_ago, std::chrono::seconds accessed_ago) {
  const auto now = std::chrono::system_clock::now();
  auto at = [&](std::chrono::seconds ago) {
    // Cut to whole seconds: 60 seconds before 100.7 is 40.7, stored as 40.
    const auto then = std::chrono::duration_cast<std::chrono::seconds>((now - ago).time_since_epoch()).count();
    return timespec{then, 0};
  };
  // utimensat takes the access time first and the modification time second, the reverse of this
  // function's parameters.
  const timespec times[2] = {at(accessed_ago), at(changed_ago)};
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool make_older_than(const std::string& path, std::chrono::seconds age) {
  // The extra minute keeps the entry clearly past a strict limit: an age of one hour sets both
  // times 61 minutes back.
  const std::chrono::seconds ago = age + std::chrono::minutes(1);
  return set_file_times(path, ago, ago);
}

}  // namespace korvelin::testing
