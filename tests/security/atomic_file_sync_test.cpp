#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "security/atomic_file.h"
#include "security/prepared_folder.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

// Once the rename has replaced the target, the new file is in place: a
// folder sync that fails afterwards must not be reported as a failed write
// (which would claim the previous file was kept).
TEST(AtomicFileSync, FailedFolderSyncAfterTheRenameIsACommit) {
  testing::TempDir dir;
  dir.write("waypoints.json", "old");
  auto folder = prepare_destination_folder(dir.path());
  ASSERT_TRUE(folder);

  auto created = create_temp_file(*folder, "waypoints.json");
  ASSERT_TRUE(created);
  const std::string bytes = "new";
  ASSERT_TRUE(platform::write_all(created->file, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), 3)));
  ASSERT_TRUE(platform::close_file(created->file));
  testing::StderrCapture captured;
  platform::fail_next_folder_syncs(1);
  EXPECT_TRUE(commit_temp_file(created->temp));
  EXPECT_TRUE(created->temp.committed());
  EXPECT_EQ(dir.read("waypoints.json"), "new");
  EXPECT_NE(captured.text().find("folder_sync_failed"), std::string::npos);

  platform::fail_next_folder_syncs(1);
  EXPECT_TRUE(write_file_atomically(dir.join("history.json"), std::string_view("[]")));
  EXPECT_EQ(dir.read("history.json"), "[]");
  platform::fail_next_folder_syncs(0);
}

}  // namespace
}  // namespace korvelin
