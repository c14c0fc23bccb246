#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/state/api_state.h"
#include "api/content/content_lanes.h"
#include "support/api_state_fixture.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

constexpr char kAccountA[] = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr char kAccountB[] = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr char kDeployment[] = "3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b";

ContentUpdateRelease release(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return {id, "pkg-" + std::to_string(n), "maps/" + std::to_string(n) + ".json", "1." + std::to_string(n),
          std::string(64, 'c'), 10u + static_cast<uint64_t>(n)};
}

ContentLaneState lane(std::string locale, uint64_t generation = 1) {
  return {"premium", std::move(locale), kDeployment, generation, {release(1), release(2)}, {}, std::nullopt};
}

class ContentLanesTest : public ::testing::Test {
 protected:
  std::string file() const { return folders.dir.join("data/KorvelinLauncher/downloads/content-lanes.json"); }
  void write_file(std::string_view text) const {
    std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const { return folders.dir.read("data/KorvelinLauncher/downloads/content-lanes.json"); }

  testing::UserFolders folders;
};

TEST_F(ContentLanesTest, FileFormsAndTheirOutcomes) {
  const std::string good_lane = serialize_content_lane(lane("en"));
  const std::string unreadable = "Local content update state is unreadable.";
  const std::string invalid = "Local content update state is invalid.";
  const std::string manifest = "Korvelin returned invalid content update information.";
  auto with_lane = [&](std::string edit_from, std::string edit_to) {
    std::string text = good_lane;
    text.replace(text.find(edit_from), edit_from.size(), edit_to);
    return R"({"accountId":")" + std::string(kAccountA) + R"(","lanes":[)" + text + "]}";
  };
  struct Case {
    std::string text;
    std::string outcome;  // empty: read
  };
  const Case cases[] = {
      {"", unreadable},
      {" \n\t ", unreadable},
      {"{} x", unreadable},
      {"{}", ""},
      {" {\"accountId\":null,\"lanes\":[]}\n", ""},
      {"{\"lanes\":null}", unreadable},
      {"{\"accountId\":5}", unreadable},
      {"{\"accountId\":\"AAAAAAAA-0000-4000-8000-000000000001\"}", ""},
      {"{\"accountId\":\"aaaaaaaa-0000-4000-8000-00000000001\"}", invalid},
      {"{\"lanes\":[" + good_lane + "," + good_lane + "]}", invalid},
      {with_lane("\"generation\":1", "\"generation\":0"), invalid},
      {with_lane("\"generation\":1", "\"generation\":1,\"generation\":2"), unreadable},
      {with_lane("\"target\":\"premium\"", "\"target\":\"gold\""), invalid},
      {with_lane("\"files\":[]", "\"files\":[\"a/b\",\"a/b\"]"), invalid},
      {with_lane("\"files\":[]", "\"files\":[\"a/b\",\"c\"],\"storageId\":\"" + std::string(kAccountB) + "\""), ""},
      {with_lane("\"files\":[]", "\"files\":[\"/abs\"]"), invalid},
      {with_lane("\"files\":[]", "\"storageId\":\"nope\""), invalid},
      {with_lane("\"files\":[]", "\"files\":[1]"), unreadable},
      {with_lane(std::string(64, 'c'), "C" + std::string(63, 'c')), manifest},
      {with_lane("\"releases\":[", "\"releases\":[],\"old\":["), ""},
  };
  for (const auto& c : cases) {
    auto store = parse_content_lanes(c.text);
    if (c.outcome.empty()) {
      EXPECT_TRUE(store.has_value()) << c.text << " -> " << store.error().message;
    } else {
      ASSERT_FALSE(store.has_value()) << c.text;
      EXPECT_EQ(store.error().message, c.outcome) << c.text;
      EXPECT_FALSE(store.error().technical.has_value());
    }
  }
}

TEST_F(ContentLanesTest, ALaneWithoutReleasesIsValidButNoLaneAndOtherAccountsAreNeverUsed) {
  ContentLaneStore store{kAccountA, {lane("en"), lane("ru")}};
  store.lanes[1].releases.clear();
  ASSERT_TRUE(parse_content_lanes(serialize_content_lanes(store)).has_value());
  EXPECT_EQ(find_account_lane(store, kAccountA, "en"), store.lanes[0]);
  EXPECT_FALSE(find_account_lane(store, kAccountA, "ru").has_value());
  EXPECT_FALSE(find_account_lane(store, kAccountB, "en").has_value());
  EXPECT_FALSE(find_account_lane(store, "AAAAAAAA-0000-4000-8000-000000000001", "en").has_value());
}

TEST_F(ContentLanesTest, MissingFileIsEmptyAndNothingIsCreated) {
  auto store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(*store, ContentLaneStore{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ContentLanesTest, CorruptFileIsReportedAndKeptByteForByteThroughACommit) {
  const std::string corrupt = "{\"accountId\":\"" + std::string(kAccountA) + "\",\"lanes\":[{\"target\":";
  write_file(corrupt);
  auto store = load_content_lanes();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error(), new_native_error("content_update_state_invalid", "Local content update state is unreadable."));
  auto committed = commit_content_lane(kAccountA, lane("en"));
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error(), store.error());
  EXPECT_EQ(read_file(), corrupt);
}

TEST_F(ContentLanesTest, SizeLimitIsSixteenMebibytesExactly) {
  std::string text = "{}";
  text.resize(kContentLanesFileLimit, ' ');
  write_file(text);
  EXPECT_TRUE(load_content_lanes().has_value());
  // One byte more: refused from its size, without the bytes being read.
  std::filesystem::resize_file(file(), kContentLanesFileLimit + 1);
  auto store = load_content_lanes();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message, "Local content update state is unreadable.");
  EXPECT_EQ(std::filesystem::file_size(file()), kContentLanesFileLimit + 1);
}

TEST_F(ContentLanesTest, CommitsMergeSortAndReplaceAnotherAccountsFile) {
  ContentLaneState kept = lane("zh-CN");
  kept.files = {"a/b.json"};
  kept.storage_id = kAccountB;
  ASSERT_TRUE(commit_content_lane(kAccountA, kept).has_value());
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en")).has_value());
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("ru")).has_value());
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en", 9)).has_value());
  auto store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  ASSERT_EQ(store->lanes.size(), 3u);
  EXPECT_EQ(store->lanes[0], lane("en", 9));
  EXPECT_EQ(store->lanes[1], lane("ru"));
  EXPECT_EQ(store->lanes[2], kept);
  const std::string head = R"({"accountId":")" + std::string(kAccountA) + R"(","lanes":[{"target":"premium","contentLocale":"en")";
  EXPECT_EQ(read_file().substr(0, head.size()), head);

  ASSERT_TRUE(commit_content_lane(kAccountB, lane("ru", 4)).has_value());
  store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(*store, (ContentLaneStore{kAccountB, {lane("ru", 4)}}));
}

TEST_F(ContentLanesTest, AConfirmationThatFailsWritesNothing) {
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en")).has_value());
  const std::string before = read_file();
  auto committed = commit_content_lane(kAccountA, lane("ru"), [] { return Status(fail("content_update_stale", "x")); });
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().code, "content_update_stale");
  EXPECT_EQ(read_file(), before);
}

// The store has no cross-process lock: two launchers committing at once
// each succeed without waiting, every version a reader meets is whole, and
// the last write wins.
TEST_F(ContentLanesTest, TwoProcessesCommittingAtOnceEachWriteAWholeFile) {
  constexpr int kRounds = 40;
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en")).has_value());
  auto run = [&](const char* locale) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    int failures = 0;
    for (int i = 1; i <= kRounds; ++i) failures += commit_content_lane(kAccountA, lane(locale, i)).has_value() ? 0 : 1;
    ::_exit(failures == 0 ? 0 : 1);
  };
  const pid_t first = run("en");
  const pid_t second = run("ru");
  int unreadable = 0;
  for (int ended = 0; ended < 2;) {
    if (!load_content_lanes().has_value()) ++unreadable;
    int status = 0;
    for (pid_t pid : {first, second}) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ++ended;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    }
  }
  EXPECT_EQ(unreadable, 0);
  auto store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->account_id, std::optional<std::string>(kAccountA));
  // Whichever process wrote last, its final lane is there.
  EXPECT_TRUE(std::ranges::find(store->lanes, lane("en", kRounds)) != store->lanes.end() ||
              std::ranges::find(store->lanes, lane("ru", kRounds)) != store->lanes.end());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file()).parent_path() / ".korvelin-content-lanes.lock"));
}

TEST_F(ContentLanesTest, AccountLaneFollowsTheSignedInAccount) {
  auto state = testing::make_test_api_state();
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en")).has_value());
  auto bad_locale = account_content_lane(*state, "EN");
  ASSERT_FALSE(bad_locale.has_value());
  EXPECT_EQ(bad_locale.error(), new_native_error("validation_error", "Content locale is invalid."));

  // Signed out: none, and the file is not read (a corrupt one does not matter).
  write_file("garbage");
  auto signed_out = account_content_lane(*state, "en");
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_FALSE(signed_out->has_value());

  ASSERT_TRUE(std::filesystem::remove(file()));
  ASSERT_TRUE(commit_content_lane(kAccountA, lane("en")).has_value());
  SessionView view;
  view.account_id = kAccountA;
  **state->session.lock() = ActiveSession{"token", view, {}};
  auto found = account_content_lane(*state, "en");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, lane("en"));
  EXPECT_FALSE(account_content_lane(*state, "ru").value().has_value());

  view.account_id = kAccountB;
  **state->session.lock() = ActiveSession{"token", view, {}};
  EXPECT_FALSE(account_content_lane(*state, "en").value().has_value());

  state->session.poison_for_testing();
  EXPECT_EQ(account_content_lane(*state, "en").error(), new_native_error("unexpected", "Session state is unavailable."));
}

}  // namespace
}  // namespace korvelin
