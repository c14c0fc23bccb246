// Downloads in real child processes: one killed with SIGKILL mid-transfer and
// mid-commit, one holding the destination while another process tries it,
// and one whose destination is a small, full file system.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "api/auth/session.h"
#include "api/downloads/download_content.h"
#include "api/downloads/download_history.h"
#include "platform/temp_sweep.h"
#include "security/atomic_file.h"
#include "support/download_world.h"
#include "support/file_obstacles.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::DownloadWorld;
using testing::Fault;

constexpr const char* kOldFile = "{\"old\":true}";

// A launcher of its own in a forked child: fresh clients, its own sign-in,
// and every "download-progress" state written as a line to `events_fd`.
[[noreturn]] void download_in_child(DownloadWorld& w, int events_fd) {
  auto state = w.make_state(std::chrono::milliseconds(5000));
  w.sign_in(*state);
  {
    auto sink = state->event_sink.lock();
    **sink = [events_fd](std::string, std::string payload) {
      auto json = parse_json_strict(payload);
      const std::string line = (json ? (*json)["state"].get<std::string>() : "?") + "\n";
      (void)!::write(events_fd, line.data(), line.size());
    };
  }
  auto result = download_content(*state, w.input_for(w.package));
  ::_exit(result ? 0 : 1);
}

struct Child {
  pid_t pid = -1;
  int events = -1;

  Child(pid_t child, int events_fd) : pid(child), events(events_fd) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child a failed check left behind is ended with the test.
  ~Child() {
    if (pid > 0) kill_hard();
  }

  // Waits until the child reports `state` (or ends, or 30 s pass).
  bool wait_for(const std::string& wanted) {
    std::string buffer;
    for (;;) {
      pollfd p{events, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      char c;
      if (::read(events, &c, 1) != 1) return false;
      if (c != '\n') {
        buffer.push_back(c);
        continue;
      }
      if (buffer == wanted) return true;
      buffer.clear();
    }
  }
  void kill_hard() {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(std::exchange(pid, -1), &status, 0);
    ::close(events);
  }
  // Waits for the child to end; true when its download succeeded.
  bool succeeded() {
    int status = 0;
    ::waitpid(std::exchange(pid, -1), &status, 0);
    ::close(events);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

Child start_child(DownloadWorld& w) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    download_in_child(w, fds[1]);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

TEST(DownloadProcesses, KilledMidTransferKeepsTheOldFileAndASecondProcessIsRefusedMeanwhile) {
  DownloadWorld w;
  w.world.folders.dir.write("zel/waypoints.json", kOldFile);
  w.downloads.script_artifact([](DoubleResponse& r) {
    r.fault = Fault::stall;
    r.fault_after = 5000;
  });
  Child child = start_child(w);
  ASSERT_TRUE(child.wait_for("downloading"));

  // Another launcher into the same folder meanwhile: refused at once, no request sent.
  const size_t accepted = w.downloads.accepted().size();
  auto busy = download_content(*w.state, w.input_for(w.package));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "download_busy");
  EXPECT_EQ(w.downloads.accepted().size(), accepted);

  child.kill_hard();
  EXPECT_EQ(w.waypoints(), kOldFile);

  // The lock died with the process; the next download installs the file whole.
  w.downloads.script_artifact(nullptr);
  auto record = download_content(*w.state, w.input_for(w.package));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(w.waypoints(), w.package.content);
}

TEST(DownloadProcesses, KilledMidCommitLeavesOneWholeFile) {
  DownloadWorld w;
  for (int round = 0; round < 5; ++round) {
    w.world.folders.dir.write("zel/waypoints.json", kOldFile);
    Child child = start_child(w);
    ASSERT_TRUE(child.wait_for("installing")) << round;
    child.kill_hard();
    const std::string now = w.waypoints();
    EXPECT_TRUE(now == kOldFile || now == w.package.content) << round << ": " << now.size() << " bytes";
  }
}

TEST(DownloadProcesses, FullFileSystemAnswersStorageUnavailableAndKeepsTheOldFile) {
  DownloadWorld w;
  const std::string root = w.zel_root();
  const int code = testing::run_with_private_mounts([&] {
    if (!testing::mount_small_tmpfs(root, 2 * 1024 * 1024)) return testing::kObstacleUnavailable;
    w.world.folders.dir.write("zel/waypoints.json", kOldFile);
    auto state = w.make_state(std::chrono::milliseconds(5000));
    w.sign_in(*state);
    {
      auto sink = state->event_sink.lock();
      // Once the free-space check has passed, something else fills the disk.
      **sink = [&root](std::string, std::string payload) {
        if (payload.find("\"downloading\"") == std::string::npos) return;
        std::ofstream filler(root + "/filler", std::ios::binary | std::ios::app);
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
      };
    }
    auto result = download_content(*state, w.input_for(w.package));
    if (result) return 10;
    if (result.error().code != "download_storage_unavailable") return 11;
    if (result.error().message != "Could not write the content. Check disk space and folder permissions, then retry.") {
      return 12;
    }
    if (w.waypoints() != kOldFile) return 13;
    if (!w.part_files().empty()) return 14;
    return 0;
  });
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  EXPECT_EQ(code, 0);
}

// Two launchers of one user, each with a valid token, downloading at once
// into folders of their own: a renewal whose token is not due takes no
// sign-in lock, so neither is told that another window is signing in, and
// the shared history keeps every record.
TEST(DownloadProcesses, TwoLaunchersWithValidTokensNeverSeeSessionBusy) {
  DownloadWorld w;
  constexpr int kEach = 40;
  std::vector<testing::ModelPackage> packages = {w.package};
  for (int i = 0; i < 2 * kEach; ++i) {
    packages.push_back(w.downloads.add_package("pack" + std::to_string(i), "1.0", "{\"waypoints\":[]}"));
  }
  w.downloads.set_lane(w.account_id, "en", packages);
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  struct Launcher {
    pid_t pid;
    int results;
  };
  std::vector<Launcher> launchers;
  for (int launcher = 0; launcher < 2; ++launcher) {
    const std::string zel = w.zel_root() + "/" + std::to_string(launcher);
    std::filesystem::create_directories(zel);
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Its own clients, and the session this test signed in, installed and published.
      auto state = w.make_state(std::chrono::milliseconds(5000), zel);
      **state->session.lock() = **w.state->session.lock();
      set_auth_state(*state, current_access_token(*state).value());
      char go;
      (void)!::read(start[0], &go, 1);
      int busy = 0;
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        auto record = download_content(*state, w.input_for(packages[1 + launcher * kEach + i]));
        if (!record) (record.error().code == "session_busy" ? busy : failed) += 1;
      }
      const int counts[2] = {busy, failed};
      (void)!::write(results[1], counts, sizeof counts);
      ::_exit(0);
    }
    ::close(results[1]);
    launchers.push_back({pid, results[0]});
  }
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  int busy = 0;
  int failed = 0;
  for (const Launcher& launcher : launchers) {
    int counts[2] = {-1, -1};
    EXPECT_EQ(::read(launcher.results, counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
    busy += counts[0];
    failed += counts[1];
    int status = 0;
    ::waitpid(launcher.pid, &status, 0);
    ::close(launcher.results);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::printf("[two launchers] %d downloads each: %d session_busy, %d other failures\n", kEach, busy, failed);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(failed, 0);
  auto history = load_download_history();
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 2u * kEach);
}

// Our temporaries in a folder: ".korvelin-<file>-<digits>.part".
std::vector<std::string> our_temporaries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".korvelin-") && name.ends_with(".part")) names.push_back(name);
  }
  return names;
}

// A writer of `target` in a child process, killed while it writes its
// temporary file: the file stays behind.
void kill_writer_mid_write(const std::string& target) {
  const std::string folder = std::filesystem::path(target).parent_path().string();
  const size_t before = our_temporaries(folder).size();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Large enough that the write is still under way when it is seen.
    (void)write_file_atomically(target, std::string(256 * 1024 * 1024, 'n'));
    ::_exit(0);
  }
  while (our_temporaries(folder).size() == before) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the writer ended before its temporary file was seen";
    ::usleep(200);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// Launchers killed mid-write leave temporaries in the destination and in the
// downloads state folder; the next launcher run that downloads there leaves
// none: the destination's and the history's under their locks, the lane
// file's (no lock of its own) once it is past the age no write reaches.
TEST(DownloadProcesses, KilledWritersLeaveNoTemporaryPastTheNextRun) {
  DownloadWorld w;
  const std::string state_folder = w.world.folders.dir.join("data/KorvelinLauncher/downloads");
  for (int round = 0; round < 3; ++round) {
    w.downloads.script_artifact([](DoubleResponse& r) {
      r.fault = Fault::stall;
      r.fault_after = 5000;
    });
    Child killed = start_child(w);
    ASSERT_TRUE(killed.wait_for("downloading")) << round;
    killed.kill_hard();
    ASSERT_EQ(w.part_files().size(), 1u) << round;
    kill_writer_mid_write(state_folder + "/history.json");
    kill_writer_mid_write(state_folder + "/content-lanes.json");
    ASSERT_EQ(our_temporaries(state_folder).size(), 2u) << round;
    for (const std::string& name : our_temporaries(state_folder)) {
      if (name.starts_with(".korvelin-content-lanes.json-")) {
        ASSERT_TRUE(testing::make_older_than(state_folder + "/" + name, platform::kStaleTemporaryAge));
      }
    }

    w.downloads.script_artifact(nullptr);
    Child next = start_child(w);
    EXPECT_TRUE(next.succeeded()) << round;
    EXPECT_EQ(w.waypoints(), w.package.content) << round;
    EXPECT_TRUE(w.part_files().empty()) << round;
    EXPECT_TRUE(our_temporaries(state_folder).empty()) << round;
  }
}

}  // namespace
}  // namespace korvelin
