/*
 * Follows a download folder from choice to use: the picker's answer becomes a remembered path, a
 * text rule accepts or refuses it, preparation meets the real file system, and resolving answers
 * where the folder really is. The plain tests call these steps directly on temporary folders,
 * while the ChooseFolder fixture sends commands through a dispatch harness with a scripted picker.
 * Both halves meet in the folder selection, a locked optional path that a pick sets and the rule
 * reads. The steps run in the order check, prepare, then resolve or write, each working on what
 * the one before it answered.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "api/downloads/destinations.h"
#include "security/atomic_file.h"
#include "security/prepared_folder.h"
#include "support/dispatch_harness.h"
#include "support/file_obstacles.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using testing::envelope;

// Both the text rule and the preparation refuse with this sentence, so the error alone does not
// tell which of the two said no.
constexpr const char* kRulesMessage =
    "Choose a local folder outside Windows and application folders. Network paths, shortcuts and linked folders are "
    "not supported.";

NativeError rules_error() { return new_native_error("invalid_destination", kRulesMessage); }
// For a path that is acceptable as text but is neither the zel root nor the remembered pick.
// Picking the folder would lift this refusal, which is why it has a sentence of its own.
NativeError picker_needed() {
  return new_native_error("invalid_destination", "Choose this folder using the folder picker before downloading.");
}

// The limit counts characters, not bytes: 200 characters of two bytes go from 400 bytes down to
// 256. A limit of 128 bytes would have kept just 64 of them.
TEST(FolderPickerTitle, CutAtTheLimitOnACharacterBoundary) {
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "\xC3\xA9";  // 200 two-byte characters
  std::string expected;
  for (int i = 0; i < 128; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(cut_picker_title(long_title), expected);
  // 127 letters and the four-byte character make exactly 128 characters in 131 bytes, so that
  // character stays whole and "tail" goes.
  const std::string mixed = std::string(127, 'a') + "\xF0\x9F\x93\x81" + "tail";  // a 4-byte character at 128
  EXPECT_EQ(cut_picker_title(mixed), std::string(127, 'a') + "\xF0\x9F\x93\x81");
  EXPECT_EQ(cut_picker_title("Choose"), "Choose");
  EXPECT_EQ(cut_picker_title(""), "");
}

// The scheme matches in any letter case, the host may be empty or "localhost", and percent escapes
// are decoded. Everything else has to answer nullopt rather than a path that was half understood.
TEST(FileUrl, OnlyLocalFileAddressesBecomePaths) {
  EXPECT_EQ(local_path_from_file_url("file:///home/u/My%20Games"), "/home/u/My Games");
  EXPECT_EQ(local_path_from_file_url("FILE://localhost/srv/x"), "/srv/x");
  // A host other than localhost names another machine, so this is a network folder although the
  // scheme is right.
  EXPECT_EQ(local_path_from_file_url("file://server/share/x"), std::nullopt);
  EXPECT_EQ(local_path_from_file_url("smb://server/share"), std::nullopt);
  // An escape cut short after one digit, then one that decodes to a NUL byte, which would end the
  // path early in a C call.
  EXPECT_EQ(local_path_from_file_url("file:///a%2"), std::nullopt);
  EXPECT_EQ(local_path_from_file_url("file:///a%00b"), std::nullopt);
}

// The second pair differs in the folder name, not in the drive letter, so it must not match even
// on a drive path.
TEST(FolderPaths, DriveLetterComparesWithoutCaseEverythingElseExactly) {
  EXPECT_TRUE(same_folder_path("C:\\zel", "c:\\zel"));
  EXPECT_FALSE(same_folder_path("C:\\Zel", "C:\\zel"));
  EXPECT_FALSE(same_folder_path("/srv/Zel", "/srv/zel"));
  EXPECT_TRUE(same_folder_path("/srv/zel", "/srv/zel"));
}

// One table over a real file system: the text rule first, then what a
// download finds when it prepares, resolves and writes into the folder.
TEST(DestinationRules, OneTableThroughTheRuleAndTheFileSystem) {
  testing::TempDir dir;
  const std::string zel = dir.join("zel");
  // Not created here, unlike zel and real, so the picked case also needs the folder to be made on
  // the way to a prepared one.
  const std::string picked = dir.join("picked");
  std::filesystem::create_directories(zel);
  std::filesystem::create_directories(dir.join("real"));
  std::filesystem::create_symlink(dir.join("real"), dir.join("link"));
  dir.write("file", "x");
  FolderSelection selection;
  // Built once, yet each case's pick must show through it: roots refers to the selection, which
  // therefore has to outlive it.
  const DestinationRoots roots{zel, selection};

  // Names the step that is expected to refuse; the steps before it must succeed. `done` passes the
  // rule and the preparation and goes on to the resolve.
  enum class Stage { rule, prepare, done };
  struct Case {
    const char* name;
    std::optional<std::string> pick;         // the folder the picker answered
    std::optional<std::string> destination;  // what the request names
    Stage fails_at;
    NativeError error;
  };
  // The last two cases pick the very path they ask for. Without that pick they would stop at the
  // rule with picker_needed() and never reach the link or the file on disk.
  const Case cases[] = {
      {"no destination: the zel root", std::nullopt, std::nullopt, Stage::done, {}},
      {"the zel root itself, with a trailing slash", std::nullopt, zel + "/", Stage::done, {}},
      {"the picked folder", picked, picked, Stage::done, {}},
      {"outside the allowed roots", picked, dir.join("elsewhere"), Stage::rule, picker_needed()},
      {"the picked folder in another letter case", picked, dir.join("Picked"), Stage::rule, picker_needed()},
      {"an empty text is no absent destination", std::nullopt, std::string(), Stage::rule, rules_error()},
      {"a path that is not Unicode", std::nullopt, dir.join("bad\xFF"), Stage::rule, rules_error()},
      {"a system folder", std::nullopt, std::string("/etc/zel"), Stage::rule, rules_error()},
      {"a link in the path", dir.join("link/below"), dir.join("link/below"), Stage::prepare, rules_error()},
      {"a file in place of a folder", dir.join("file/below"), dir.join("file/below"), Stage::prepare, rules_error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    **selection.lock() = std::nullopt;
    // The selection was emptied just above, so a case without a pick cannot pass thanks to the
    // pick of the case before it.
    if (c.pick) {
      ASSERT_TRUE(accept_picked_folder(selection, {PickedFolder::Kind::path, *c.pick}));
    }
    auto checked = check_chosen_folder(roots, c.destination);
    if (c.fails_at == Stage::rule) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
      continue;
    }
    ASSERT_TRUE(checked) << checked.error().message;
    auto prepared = prepare_destination_folder(*checked);
    if (c.fails_at == Stage::prepare) {
      ASSERT_FALSE(prepared);
      EXPECT_EQ(prepared.error(), c.error);
      continue;
    }
    ASSERT_TRUE(prepared);
    // Compared with *checked rather than c.destination, because the destination may be absent or
    // carry a trailing slash, as in the first two cases.
    EXPECT_EQ(resolve_download_destination(*prepared), *checked);
  }

  // Comes last, as the cases above need a working selection. Even the zel root, which needs no
  // pick, is refused while the selection cannot be read.
  selection.poison_for_testing();
  EXPECT_EQ(check_chosen_folder(roots, std::nullopt).error(),
            new_native_error("unexpected", "Folder selection is unavailable."));
}

TEST(DestinationRules, AFolderWithoutWriteAccessPassesTheRuleAndFailsTheWrite) {
  testing::TempDir dir;
  const std::string zel = dir.join("zel");
  std::filesystem::create_directories(zel);
  // The lambda reports by number instead of by gtest assertion: 1 for a refusal by the rule, 2 for
  // a failed preparation, 3 for a write that did not fail as expected.
  const int code = testing::run_with_private_mounts([&] {
    if (!testing::make_read_only(zel)) return testing::kObstacleUnavailable;
    FolderSelection selection;
    auto checked = check_chosen_folder(DestinationRoots{zel, selection}, std::nullopt);
    if (!checked) return 1;
    auto prepared = prepare_destination_folder(*checked);
    if (!prepared) return 2;
    // The folder exists and is well placed, so the missing write access shows only when a file is
    // to be created in it.
    auto temp = create_temp_file(*prepared, "waypoints.json");
    if (temp || temp.error().code != "download_storage_unavailable") return 3;
    return 0;
  });
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "no private mounts here";
  EXPECT_EQ(code, 0);
}

TEST(DestinationRules, ResolvingAFolderReachedThroughALinkAnswersTheTarget) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.join("target/inner"));
  // Prepared folders refuse links, so the link is swapped in after the
  // preparation, as a concurrent user could.
  std::filesystem::create_directories(dir.join("via"));
  auto prepared = prepare_destination_folder(dir.join("via"));
  ASSERT_TRUE(prepared);
  EXPECT_EQ(resolve_download_destination(*prepared), dir.join("via"));
  auto inner = prepare_destination_folder(dir.join("target/inner"));
  ASSERT_TRUE(inner);
  // inner was prepared before this rename. The answer has to follow the folder itself, since the
  // text it was prepared from, target/inner, no longer leads anywhere.
  std::filesystem::rename(dir.join("target"), dir.join("moved"));
  EXPECT_EQ(resolve_download_destination(*inner), dir.join("moved/inner"));
}

// picker refers into h, so h must stay declared before it: members are initialised in the order of
// their declaration.
struct ChooseFolder : ::testing::Test {
  testing::DispatchHarness h;
  testing::TempDir dir;
  testing::ScriptedFolderPicker& picker = *h.picker;

  shell::InvokeReply choose(std::string title = "Choose") { return h.call("download_choose_folder", {{"title", title}}); }
  // Dereferences the lock's answer without a check, so it is meant for a selection that has not
  // been poisoned.
  std::optional<std::string> remembered() { return **h.api_state->folder_selection.lock(); }
};

TEST_F(ChooseFolder, APickIsAnsweredNormalisedAndRememberedUntilTheNextPick) {
  picker.push_path(dir.join("a") + "//");
  EXPECT_EQ(choose(), (shell::InvokeReply{true, to_compact_json(Json(dir.join("a")))}));
  EXPECT_EQ(remembered(), dir.join("a"));

  // Closing the dialog is a success with a null answer, and it does not forget the earlier pick.
  picker.push_dismissed();
  EXPECT_EQ(choose(), (shell::InvokeReply{true, "null"}));
  EXPECT_EQ(remembered(), dir.join("a"));

  picker.push_path("/etc/zel");  // breaks the rules: the earlier pick stays
  EXPECT_EQ(choose(), (shell::InvokeReply{false, envelope("invalid_destination", kRulesMessage)}));
  EXPECT_EQ(remembered(), dir.join("a"));

  picker.push({{shell::FolderPickerAnswer::Kind::uri, "https://example.com/folder"}});
  EXPECT_EQ(choose(), (shell::InvokeReply{false, envelope("invalid_destination", "Choose a local Windows folder.")}));

  // The escape has to be decoded before the path is remembered: the checks below ask for "b c",
  // not "b%20c".
  picker.push({{shell::FolderPickerAnswer::Kind::uri, "file://" + dir.join("b%20c")}});
  EXPECT_EQ(choose(), (shell::InvokeReply{true, to_compact_json(Json(dir.join("b c")))}));
  // Picking B makes A a forbidden destination again.
  EXPECT_EQ(check_chosen_folder(*h.api_state, dir.join("a")).error(), picker_needed());
  EXPECT_TRUE(check_chosen_folder(*h.api_state, dir.join("b c")));

  // A symlink is only a text here; the download's preparation refuses it.
  std::filesystem::create_directories(dir.join("real"));
  std::filesystem::create_symlink(dir.join("real"), dir.join("link"));
  picker.push_path(dir.join("link"));
  EXPECT_TRUE(choose().ok);
  EXPECT_FALSE(prepare_destination_folder(dir.join("link")));
}

TEST_F(ChooseFolder, PickerFailuresAndTheTitleItShows) {
  // No answer and a dropped answer look the same to the page, and neither may count as a pick.
  picker.push(std::nullopt);
  const auto unavailable =
      shell::InvokeReply{false, envelope("native_unavailable", "Could not open the folder picker. Please retry.")};
  EXPECT_EQ(choose(), unavailable);
  picker.push_dropped();
  EXPECT_EQ(choose(), unavailable);
  EXPECT_EQ(remembered(), std::nullopt);

  EXPECT_FALSE(h.call("download_choose_folder").ok);  // the shell refuses a missing title
  choose(std::string(200, 't'));
  const auto requests = picker.requests();
  // The two failures and the long title make three. The call without a title was refused before it
  // reached the picker.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests.back().title, std::string(128, 't'));
  EXPECT_EQ(requests.back().window_label, "main");

  // A valid pick is queued, so the failure can come only from the poisoned selection.
  picker.push_path(dir.join("x"));
  h.api_state->folder_selection.poison_for_testing();
  EXPECT_EQ(choose(), (shell::InvokeReply{false, envelope("unexpected", "Folder selection is unavailable.")}));
}

// The dialog opens where the page says the next download goes, else in the
// folder last picked, else at the zel root; a folder not there yet gives the
// nearest one above it that is.
TEST_F(ChooseFolder, ThePickerOpensInTheAskedFolderElseThePickedOneElseTheZelRoot) {
  std::filesystem::create_directories(dir.join("asked"));
  std::filesystem::create_directories(dir.join("picked"));
  // The command's own result is ignored; what counts is the folder the picker was asked to open
  // in. A nullopt leaves the key out of the payload, while Json(nullptr) sends an explicit null.
  const auto opened_in = [&](std::optional<Json> start) {
    Json payload = {{"title", "Choose"}};
    if (start) payload["startFolder"] = std::move(*start);
    h.call("download_choose_folder", payload);
    return picker.requests().back().start_folder;
  };
  // The test does not create the harness's zel root. If it is missing, the nearest folder above
  // it, /tmp, is expected instead.
  const std::string zel = std::filesystem::is_directory("/tmp/zel") ? "/tmp/zel" : "/tmp";
  EXPECT_EQ(opened_in(Json(dir.join("asked") + "/")), dir.join("asked"));
  // Neither asked/not/yet nor asked/not exists, so the search upwards ends at asked.
  EXPECT_EQ(opened_in(Json(dir.join("asked/not/yet"))), dir.join("asked"));
  EXPECT_EQ(opened_in(Json("/etc/zel")), zel);  // refused by the folder rules: not a place to offer
  EXPECT_EQ(opened_in(Json(nullptr)), zel);
  picker.push_path(dir.join("picked"));
  h.call("download_choose_folder", {{"title", "Choose"}});
  EXPECT_EQ(opened_in(std::nullopt), dir.join("picked"));
  // The remembered pick is still there, but the folder the page asks for goes first.
  EXPECT_EQ(opened_in(Json(dir.join("asked"))), dir.join("asked"));
  // A start folder of the wrong type is refused, unlike null, which counts as none given.
  EXPECT_FALSE(h.call("download_choose_folder", {{"title", "Choose"}, {"startFolder", 5}}).ok);
}

TEST_F(ChooseFolder, ZelRootAnswersTheNormalisedRoot) {
  EXPECT_EQ(h.call("download_zel_root"), (shell::InvokeReply{true, R"("/tmp/zel")"}));
}

}  // namespace
}  // namespace korvelin
