/*
 * Checks reading with a size limit, the lookup of the application data folder and the refusal of
 * the home folder itself. The read tests lay out files and links in a temporary folder and tell
 * two errors apart: invalid destination for refused paths and oversized files, storage unavailable
 * for a missing file. Tests that depend on the environment change it through ScopedEnv, which puts
 * the old values back at the end of its scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "platform/app_data.h"
#include "security/file_errors.h"
#include "security/limited_read.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ReadFileLimited, ReadsUpToTheLimitAndRefusesOneByteMore) {
  TempDir dir;
  dir.write("exact", std::string(1000, 'e'));
  dir.write("over", std::string(1001, 'o'));
  dir.write("empty", "");

  auto exact = read_file_limited(dir.join("exact"), 1000);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(text_of(*exact), std::string(1000, 'e'));
  auto over = read_file_limited(dir.join("over"), 1000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), invalid_destination_error());
  // A limit of 0 still admits an empty file, since the limit itself is allowed.
  EXPECT_TRUE(read_file_limited(dir.join("empty"), 0).value().empty());
  EXPECT_EQ(read_file_limited(dir.join("exact"), kJsonStateFileLimit).value().size(), 1000u);
}

TEST(ReadFileLimited, RefusesWhatIsNotAPlainFileWithoutBlocking) {
  TempDir dir;
  dir.write("real", "secret");
  fs::create_symlink(dir.join("real"), dir.join("link"));
  fs::create_directory(dir.join("folder"));
  // Opening a FIFO for reading normally blocks until a writer comes. None comes here, so a
  // blocking open would hang the test.
  ASSERT_EQ(mkfifo(dir.join("fifo").c_str(), 0600), 0);
  fs::create_directory_symlink(dir.path(), dir.join("folder-link"));

  // folder-link/real ends at a plain file but passes through a linked folder, and real/ asks for a
  // plain file as if it were a folder.
  for (const char* relative : {"link", "folder", "fifo", "folder-link/real", "real/"}) {
    SCOPED_TRACE(relative);
    auto read = read_file_limited(dir.join(relative), kProtectedFileLimit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), invalid_destination_error());
  }
  // /x.json is answered as an invalid destination although no such file need exist: the path is
  // judged before the file is looked for.
  for (const char* path : {"/dev/zero", "/etc/passwd", "relative.json", "/x.json"}) {
    SCOPED_TRACE(path);
    auto read = read_file_limited(path, kProtectedFileLimit);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), invalid_destination_error());
  }
}

TEST(ReadFileLimited, MissingFileInAMissingFolderCreatesTheChainThenFails) {
  TempDir dir;
  // Reading prepares the parent folder as writing does, so both folders appear although the file
  // does not.
  auto read = read_file_limited(dir.join("KorvelinLauncher/v2/launcher-session.dpapi"), kProtectedFileLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), storage_unavailable_error());
  EXPECT_FALSE(read.error().technical.has_value());
  EXPECT_TRUE(fs::is_directory(dir.join("KorvelinLauncher/v2")));
}

// The environment belongs to the whole process, so no other thread may use it while one of these
// is set up or destroyed. The name is kept as a pointer and must outlive the object, as a string
// literal does.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before set runs, because setenv may overwrite or move the text
    // getenv points to. A variable that was not set leaves old_ empty, and the destructor then
    // unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LocalAppDataFolder, XdgDataHomeThenHomeElseUnavailable) {
  struct Case {
    std::optional<std::string> xdg, home, expected;
  };
  // An empty or relative XDG_DATA_HOME counts as not set and HOME is used instead. Trailing
  // slashes are dropped, and a HOME of / gives /.local/share without a doubled slash.
  const Case cases[] = {
      {"/data/xdg/", "/home/p", "/data/xdg"},
      {"relative/xdg", "/home/p/", "/home/p/.local/share"},
      {"", "/home/p", "/home/p/.local/share"},
      {std::nullopt, "/", "/.local/share"},
      {std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto folder = platform::local_app_data_folder();
    if (c.expected) {
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(*folder, *c.expected);
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error(), new_native_error("native_unavailable", "Windows application storage is unavailable."));
    }
  }
}

TEST(PosixHomeFolder, HomeItselfIsRefusedAfterResolvingButNotItsSubfolders) {
  TempDir dir;
  fs::create_directories(dir.join("real-home"));
  fs::create_directory_symlink(dir.join("real-home"), dir.join("home-link"));
  ScopedEnv home("HOME", dir.join("home-link"));
  dir.write("real-home/history.json", "[]");
  // Text rules see a different path; the resolved check still refuses it.
  auto read = read_file_limited(dir.join("real-home/history.json"), kJsonStateFileLimit);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), invalid_destination_error());
  EXPECT_FALSE(read_file_limited(dir.join("home-link/history.json"), kJsonStateFileLimit).has_value());
  // Only the home folder itself is barred, so the usual data folder below it must stay readable.
  fs::create_directories(dir.join("real-home/.local/share"));
  dir.write("real-home/.local/share/history.json", "[]");
  EXPECT_EQ(text_of(read_file_limited(dir.join("real-home/.local/share/history.json"), 16).value()), "[]");
}

}  // namespace
}  // namespace korvelin
