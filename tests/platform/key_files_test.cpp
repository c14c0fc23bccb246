#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/key_files.h"
#include "support/aged_leftovers.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace ks = platform::key_status;

TEST(KeyFolder, FolderFlushFailingAfterTheLinkIsSuccessWithOneWarning) {
  testing::TempDir dir;
  const platform::KeyFolder folder(dir.join("keys"));
  const platform::KeyRecords records = {{"part", {1, 2, 3}}};
  static int flushes = 0;
  flushes = 0;
  platform::ScopedFolderSyncForTesting failing([](const platform::UniqueFd&) -> platform::FsStatus {
    ++flushes;
    return std::unexpected(platform::FsError::failed);
  });
  testing::StderrCapture capture;
  EXPECT_EQ(folder.create("Korvelin.Test", records), ks::ok);
  EXPECT_EQ(capture.text(), "[korvelin-platform] warning folder_sync_failed file=Korvelin.Test.key\n");
  EXPECT_EQ(flushes, 1);
  platform::KeyRecords read;
  EXPECT_EQ(folder.read("Korvelin.Test", read), ks::ok);
  EXPECT_EQ(read, records);
  // The key is there: a second creation of the name is refused as before.
  EXPECT_EQ(folder.create("Korvelin.Test", records), ks::exists);
}

// Key creators take no lock: a leftover of a creation that died goes at the
// first creation of a run once it is too old to belong to one under way.
TEST(KeyFolder, FirstCreationOfARunClearsOldLeftoversOnly) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.join("keys"));
  const testing::AgedLeftovers leftovers(dir.join("keys"), [](size_t i) {
    return ".korvelin-key-0123456789abcdef0123456" + std::string(1, "0123456789abcdef"[i]) + ".part";
  });

  const platform::KeyFolder folder(dir.join("keys"));
  EXPECT_EQ(folder.create("Korvelin.Test", {{"part", {1}}}), platform::key_status::ok);
  leftovers.expect_only_the_stale_gone();
}

}  // namespace
}  // namespace korvelin
