#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "security/atomic_file.h"
#include "security/temp_sweep.h"
#include "support/aged_leftovers.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using platform::SweepRule;
using testing::TempDir;

constexpr const char* kDigits = "0123456789abcdef";

std::string temp_of(std::string_view target) { return temp_file_name(target, 0x0123456789abcdefULL); }

// Moves a file's last change back past the age at which no write can still own it.
void age(const std::string& path) { ASSERT_TRUE(testing::make_older_than(path, platform::kStaleTemporaryAge)) << path; }

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TempNamePattern, MatchesOnlyItsOwnNamesExactly) {
  const platform::TempNamePattern pattern{".korvelin-history.json-", 16};
  EXPECT_TRUE(pattern.matches(std::string(".korvelin-history.json-") + kDigits + ".part"));
  for (const std::string& other : {
           std::string(".korvelin-history.json-") + "0123456789ABCDEF" + ".part",  // upper case
           std::string(".korvelin-history.json-") + "0123456789abcde" + ".part",   // 15 digits
           std::string(".korvelin-history.json-") + kDigits + "0.part",            // 17 digits
           std::string(".korvelin-history.json-") + "0123456789abcdeg" + ".part",  // not hex
           std::string(".korvelin-history.json-") + kDigits + ".part~",
           std::string(".korvelin-history.json-") + kDigits,
           std::string(".korvelin-waypoints.json-") + kDigits + ".part",  // another file's temporary
           std::string("history.json"),
           std::string(".korvelin-history.lock"),
       }) {
    EXPECT_FALSE(pattern.matches(other)) << other;
  }
}

// Under the lock every temporary of the name goes; without it only the old
// ones do. Nothing but a regular file of the name is ever touched, and a link
// is never followed.
TEST(TempSweep, RemovesOnlyRegularTemporariesOfTheNamesByTheRule) {
  TempDir outside;
  outside.write("target", "keep me");
  for (SweepRule rule : {SweepRule::lock_held, SweepRule::stale_only}) {
    TempDir dir;
    const std::string fresh = temp_file_name("history.json", 1);
    const std::string old = temp_file_name("history.json", 2);
    dir.write(fresh, "fresh");
    dir.write(old, "old");
    age(dir.join(old));
    // Same-pattern names that are not regular files, and other names.
    const std::string link = temp_file_name("history.json", 3);
    fs::create_symlink(outside.join("target"), dir.join(link));
    age(dir.join(link));
    const std::string folder = temp_file_name("history.json", 4);
    fs::create_directory(dir.join(folder));
    fs::create_directory(dir.join(folder + "/inner"));
    age(dir.join(folder));
    const std::string fifo = temp_file_name("history.json", 5);
    ASSERT_EQ(mkfifo(dir.join(fifo).c_str(), 0600), 0);
    age(dir.join(fifo));
    const std::string lanes = temp_of("content-lanes.json");  // a name not asked for
    dir.write(lanes, "lanes");
    age(dir.join(lanes));
    dir.write("history.json", "[]");
    age(dir.join("history.json"));

    auto prepared = prepare_destination_folder(dir.path());
    ASSERT_TRUE(prepared.has_value());
    const std::string_view names[] = {"history.json"};
    sweep_atomic_temporaries(*prepared, names, rule);

    std::vector<std::string> expected = {link, folder, fifo, lanes, "history.json"};
    if (rule == SweepRule::stale_only) expected.push_back(fresh);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected) << (rule == SweepRule::lock_held ? "lock held" : "stale only");
    EXPECT_TRUE(fs::is_directory(dir.join(folder + "/inner")));
  }
  EXPECT_EQ(outside.read("target"), "keep me");
}

// Without the lock a temporary goes by the age of its last change alone: past
// the hour it goes; within it, or dated after now, it stays.
TEST(TempSweep, StaleOnlyGoesByTheAgeOfTheLastChange) {
  TempDir dir;
  const testing::AgedLeftovers leftovers(dir.path(), [](size_t i) { return temp_file_name("history.json", i + 1); });
  auto prepared = prepare_destination_folder(dir.path());
  ASSERT_TRUE(prepared.has_value());
  const std::string_view names[] = {"history.json"};
  sweep_atomic_temporaries(*prepared, names, SweepRule::stale_only);
  leftovers.expect_only_the_stale_gone();
}

TEST(TempSweep, FirstInRunSweepsAFolderOnce) {
  TempDir dir;
  auto prepared = prepare_destination_folder(dir.path());
  ASSERT_TRUE(prepared.has_value());
  const std::string_view names[] = {"history.json"};
  dir.write(temp_file_name("history.json", 1), "");
  sweep_atomic_temporaries(*prepared, names, SweepRule::lock_held, SweepWhen::first_in_run);
  EXPECT_TRUE(names_in(dir.path()).empty());
  dir.write(temp_file_name("history.json", 2), "");
  sweep_atomic_temporaries(*prepared, names, SweepRule::lock_held, SweepWhen::first_in_run);
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
  // Every call sweeps when asked to.
  sweep_atomic_temporaries(*prepared, names, SweepRule::lock_held);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The atomic writer has no lock: before its first write of a run into a
// folder it removes the leftovers of every file it writes that are too old
// to belong to a write still under way, and leaves the young ones.
TEST(TempSweep, AtomicWriterClearsOldLeftoversBeforeItsFirstWriteOfARun) {
  TempDir dir;
  std::vector<std::string> old_ones;
  for (std::string_view name : kAtomicFileNames) {
    old_ones.push_back(temp_of(name));
    dir.write(old_ones.back(), "left by a killed writer");
    age(dir.join(old_ones.back()));
  }
  const std::string young = temp_file_name("content-lanes.json", 7);
  dir.write(young, "a write under way");
  ASSERT_TRUE(write_file_atomically(dir.join("content-lanes.json"), "{}").has_value());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{young, "content-lanes.json"}));
}

}  // namespace
}  // namespace korvelin
