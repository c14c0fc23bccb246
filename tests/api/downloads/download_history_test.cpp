/*
 * Checks the download history from its JSON text up to the command that serves it. The first tests
 * call the serializer and parser directly on in-memory text, so they need no folders. The later
 * ones put a history.json, or something in its place, under a per-test data folder and read it
 * back through the "download_history" command or load_download_history. A missing file counts as
 * an empty history, whereas content that cannot be read or parsed comes back as an error.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "api/downloads/download_history.h"
#include "support/dispatch_harness.h"
#include "support/scoped_env.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

using testing::envelope;

// The exact stored form of one record, compared byte for byte as output and also fed in as input.
// An absent language or zone is written as null, but an absent warning has no key at all.
// completedAt is in seconds while the id ends in the same moment in milliseconds: 1700000000
// against 1700000000000.
constexpr const char* kRecord =
    R"({"id":"p-1700000000000","packageId":"p","title":"T","language":null,"zone":null,"version":"1",)"
    R"("localPath":"/z/waypoints.json","completedAt":1700000000,"status":"completed"})";

// Creates the downloads folder but no history.json, so a test that has not called write yet sees a
// missing file. `folders` must stay declared before `folder`, whose initializer uses it.
struct History {
  testing::UserFolders folders;
  std::string folder = folders.dir.join("data/KorvelinLauncher/downloads");

  History() { std::filesystem::create_directories(folder); }
  void write(std::string_view text) const { folders.dir.write("data/KorvelinLauncher/downloads/history.json", text); }
};

TEST(DownloadHistory, RecordJsonKeepsKeyOrderNullsAndOmitsMissingWarning) {
  DownloadRecord record{"p-1700000000000", "p", "T", std::nullopt, std::nullopt, "1", "/z/waypoints.json",
                        1700000000, "completed", std::nullopt};
  EXPECT_EQ(serialize_download_history({record}), std::string("[") + kRecord + "]");
  record.language = "en";
  record.zone = "eu";
  record.warning = "Content was installed and verified, but download history could not be saved.";
  std::string out;
  serialize_download_record(record, out);
  EXPECT_EQ(out,
            R"({"id":"p-1700000000000","packageId":"p","title":"T","language":"en","zone":"eu","version":"1",)"
            R"("localPath":"/z/waypoints.json","completedAt":1700000000,"status":"completed",)"
            R"("warning":"Content was installed and verified, but download history could not be saved."})");
  EXPECT_EQ(serialize_download_history({}), "[]");
}

TEST(DownloadHistory, ParsingAcceptsOnlyArraysOfWholeRecords) {
  const std::string record = kRecord;
  const std::string without_local_path = R"({"id":"a","packageId":"p","title":"T","version":"1",)"
                                         R"("completedAt":1,"status":"completed"})";
  struct Case {
    std::string text;
    bool readable;
  };
  // Whitespace around the array, unknown keys, absent optionals and a null warning are accepted.
  // One bad record makes the whole text unreadable: a missing required key, a repeated key, a zone
  // that is not a string, or a completedAt that is negative or fractional, since that field is
  // unsigned.
  const Case cases[] = {
      {"[]", true},
      {" \r\n\t[" + record + "," + record + "]\n", true},
      {R"([{"id":"a","packageId":"p","title":"T","version":"1","localPath":"/x","completedAt":1,)"
       R"("status":"completed","extra":[1],"warning":null}])",
       true},
      {"{}", false},
      {"[1]", false},
      {"\xEF\xBB\xBF[]", false},
      {"[" + without_local_path + "]", false},
      {R"([{"id":"a","packageId":"p","title":"T","version":"1","localPath":"/x","completedAt":-1,"status":"c"}])",
       false},
      {R"([{"id":"a","packageId":"p","title":"T","version":"1","localPath":"/x","completedAt":1.5,"status":"c"}])",
       false},
      {R"([{"id":"a","id":"b","packageId":"p","title":"T","version":"1","localPath":"/x","completedAt":1,"status":"c"}])",
       false},
      {R"([{"id":"a","packageId":"p","title":"T","version":"1","localPath":"/x","completedAt":1,"status":"c","zone":5}])",
       false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_download_history(c.text);
    EXPECT_EQ(parsed.has_value(), c.readable) << c.text;
    if (!c.readable) {
      EXPECT_EQ(parsed.error(), new_native_error("download_history_unavailable", "Local download history is unreadable."));
    }
  }
  auto two = parse_download_history("[" + record + "," + R"({"id":"b","packageId":"P","title":"U","version":"2",)"
                                    R"("localPath":"/y","completedAt":2,"status":"completed"})" + "]");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].package_id, "p");  // stored order, case kept
  EXPECT_EQ((*two)[1].package_id, "P");
}

TEST(DownloadHistory, CommandAnswersStoredHistoryOrItsError) {
  History history;
  testing::DispatchHarness h;
  EXPECT_EQ(h.call("download_history"), (shell::InvokeReply{true, "[]"}));  // no file yet

  history.write(std::string("[") + kRecord + "]");
  EXPECT_EQ(h.call("download_history"), (shell::InvokeReply{true, std::string("[") + kRecord + "]"}));

  history.write("[1]");
  EXPECT_EQ(h.call("download_history"),
            (shell::InvokeReply{false, envelope("download_history_unavailable", "Local download history is unreadable.")}));

  // One byte over 16 MiB, that is 16777217 spaces. The message tells this case from the previous
  // one: "[1]" was read but not understood, while this file is refused as a failed read.
  history.write(std::string(16 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(h.call("download_history"),
            (shell::InvokeReply{false, envelope("download_history_unavailable", "Could not read local download history.")}));
}

TEST(DownloadHistory, FolderInPlaceOfTheFileAndMissingAppData) {
  {
    History history;
    // A directory named history.json exists, so this must not pass for the missing file that reads
    // as an empty history.
    ASSERT_EQ(::mkdir((history.folder + "/history.json").c_str(), 0700), 0);
    EXPECT_EQ(load_download_history().error(),
              new_native_error("download_history_unavailable", "Could not read local download history."));
  }
  // Both variables have to go, because the XDG convention falls back to a folder under HOME when
  // XDG_DATA_HOME is unset. With no data folder to look in, the result is an error and not an
  // empty history.
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(load_download_history().error(),
            new_native_error("native_unavailable", "Windows application storage is unavailable."));
}

}  // namespace
}  // namespace korvelin
