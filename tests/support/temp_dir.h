#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvelin::testing {

// A fresh, uniquely named folder under /tmp, removed with everything in it
// when the object goes away. Links inside it are removed, never followed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path, without a trailing "/".
  const std::string& path() const { return path_; }

  // path() + "/" + relative.
  std::string join(std::string_view relative) const;

  // Writes a file at `relative` (its folder must exist) with the given bytes.
  void write(std::string_view relative, std::string_view bytes) const;

  // The whole content of the file at `relative`; empty when it cannot be read.
  std::string read(std::string_view relative) const;

 private:
  std::string path_;
};

// Sets the last change and the last access of the entry at `path` (a link
// itself, not its target) to these spans before now, a negative one after
// now; false when the system refuses.
bool set_file_times(const std::string& path, std::chrono::seconds changed_ago, std::chrono::seconds accessed_ago);

// Sets both to more than `age` ago.
bool make_older_than(const std::string& path, std::chrono::seconds age);

}  // namespace korvelin::testing
