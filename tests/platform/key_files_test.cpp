#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/key_files.h"
#include "platform/temp_sweep.h"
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
  const std::string old_name = ".korvelin-key-0123456789abcdef01234567.part";
  const std::string young_name = ".korvelin-key-00000000000000000000000a.part";
  dir.write("keys/" + old_name, "half a key");
  dir.write("keys/" + young_name, "a creation under way");
  ASSERT_TRUE(testing::make_older_than(dir.join("keys/" + old_name), platform::kStaleTemporaryAge));

  const platform::KeyFolder folder(dir.join("keys"));
  EXPECT_EQ(folder.create("Korvelin.Test", {{"part", {1}}}), platform::key_status::ok);
  EXPECT_FALSE(std::filesystem::exists(dir.join("keys/" + old_name)));
  EXPECT_TRUE(std::filesystem::exists(dir.join("keys/" + young_name)));
}

}  // namespace
}  // namespace korvelin
