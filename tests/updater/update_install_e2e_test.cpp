// The whole self-update from the window with real processes: a
// self-extracting installer of this version installed into a prefix, the
// launcher stand-in started from there, and the double offering a signed
// installer of the next version. The release is installed beside the prefix
// and switched in, and the installed launcher starts again, which then runs
// the new version. An installer that fails leaves the launcher running with
// the old install whole, and the kept package installs on another try.

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base64.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "core/json.h"
#include "support/file_obstacles.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::reap_adopted_children;
using testing::run_and_wait;

// The installers of both releases of the update stand-in, the release key
// and the double that serves the release feed.
struct Releases {
  testing::TempDir dir;
  const std::string current = KORVELIN_BUILD_VERSION;
  const std::string next = KORVELIN_NEXT_VERSION;
  const std::string installer_a = testing::make_installer(dir, current, KORVELIN_UPDATE_DRIVER, KORVELIN_CPACK);
  const std::string installer_b = testing::make_installer(dir, next, KORVELIN_UPDATE_DRIVER_NEXT, KORVELIN_CPACK);
  std::optional<testing::MinisignKeyPair> key = testing::make_minisign_key(dir.path(), "release");
  std::unique_ptr<testing::ApiDouble> server = std::move(*testing::ApiDouble::start());
  testing::ReleaseRoutes routes{"https://api.korvelin.test"};

  Releases() {
    routes.install(*server);
    (void)server->write_ca_pem(dir.join("ca.pem"));
  }
  // What the stand-in needs to reach the double and check signatures.
  std::vector<std::string> environment() const {
    return {"KORVELIN_TEST_DOUBLE_CA=" + dir.join("ca.pem"),
            "KORVELIN_TEST_DOUBLE_PORT=" + std::to_string(server->port()),
            "KORVELIN_TEST_UPDATE_KEY=" + testing::minisign_key_setting(*key)};
  }
};

TEST(UpdateEndToEnd, InstallFromTheWindowReplacesThePrefixAndStartsTheNewVersion) {
  Releases r;
  ASSERT_TRUE(r.key);
  auto& [dir, current, next, installer_a, installer_b, key, server, routes] = r;
  const std::string prefix = testing::install_into(dir, installer_a, "prefix");
  ASSERT_EQ(testing::installed_version(dir, "prefix"), current);
  const std::string package = dir.read("out/installer-" + next + ".sh");
  // The launcher's temporary folder is this test's own, so what stays in it is this run's.
  fs::create_directories(dir.join("tmp"));
  std::vector<std::string> environment = r.environment();
  environment.push_back("KORVELIN_TEST_REPORT=" + dir.join("report"));
  environment.push_back("TMPDIR=" + dir.join("tmp"));
  const std::vector<std::string> launcher = {prefix + "/bin/korvelin-launcher"};

  // Refused before anything is written: a signature over other bytes, and the
  // package's own signature made for another release (a rollback offered
  // under the next version's text).
  dir.write("other", "not the package");
  for (const auto& signature : {*testing::minisign_sign_release(*key, dir.join("other"), next),
                                *testing::minisign_sign_release(*key, installer_b, current)}) {
    routes.offer(testing::OfferedRelease{next, package, signature, {}});
    EXPECT_EQ(run_and_wait(launcher, environment), 3);
    EXPECT_TRUE(fs::is_empty(dir.join("tmp")));
    EXPECT_EQ(testing::installed_version(dir, "prefix"), current);
  }

  // The signed package: the launcher ends with 0 once the release is in
  // place. The shell it left waiting for its end, orphaned by then and
  // adopted here, becomes the installed launcher, which now runs the next
  // version: the double offers it nothing, and it reports so.
  routes.offer(testing::OfferedRelease{next, package, *testing::minisign_sign_release(*key, installer_b, next), {}});
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_EQ(run_and_wait(launcher, environment), 0);
  const std::vector<int> adopted = reap_adopted_children();
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(adopted, std::vector<int>{0});
  EXPECT_EQ(testing::installed_version(dir, "prefix"), next);
  EXPECT_EQ(dir.read("report"), next + " up_to_date\n");
  EXPECT_TRUE(fs::is_empty(dir.join("tmp")));
  // No staging or old folder beside the prefix.
  for (const auto& name : testing::names_in(dir.path())) EXPECT_FALSE(name.starts_with(".prefix.")) << name;
}

enum class Obstacle { none, read_only_install_folder, full_disk, noexec_temporary_folder };

struct FailingInstall {
  const char* name;
  std::string first_run;  // what the package does on its first run; empty: the real installer's work
  Obstacle obstacle = Obstacle::none;
  bool fails = true;      // the first try fails
};

// What one row needs of the rig, copied into the child that runs it.
struct RowPlaces {
  std::string installer_a;
  std::string tree_a;
  std::string tree_b;
  std::string next;
  std::size_t package_size = 0;
  std::vector<std::string> environment;
};

// One row in a child process (of its own mount namespace for the
// obstacles): 0 when every check held, else the number of the first that
// failed, with a line on standard error.
int run_failing_install(const FailingInstall& row, const RowPlaces& at, const std::string& base) {
  pid_t launcher = -1;
  const auto failed = [&](int code, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", row.name, what.c_str());
    if (launcher > 0) ::kill(launcher, SIGKILL);
    return code;
  };
  const std::string place = base + "/place";
  const std::string prefix = place + "/prefix";
  const std::string tmp = base + "/tmp";
  fs::create_directories(place);
  fs::create_directories(tmp);
  std::uintmax_t old_size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(at.tree_a)) {
    if (entry.is_regular_file()) old_size += entry.file_size();
  }
  // Room for the old release and not for a second copy beside it.
  if (row.obstacle == Obstacle::full_disk && !testing::mount_small_tmpfs(place, old_size + 256 * 1024)) {
    return testing::kObstacleUnavailable;
  }
  if (row.obstacle == Obstacle::noexec_temporary_folder &&
      !testing::mount_small_tmpfs(tmp, 64 * 1024 * 1024, MS_NOEXEC)) {
    return testing::kObstacleUnavailable;
  }
  fs::create_directories(prefix);
  if (testing::run_and_wait({at.installer_a, "--prefix=" + prefix, "--skip-license", "--exclude-subdir"}) != 0) {
    return failed(10, "the old release could not be installed");
  }
  const auto old_tree = testing::tree_of(at.tree_a);
  if (testing::tree_of(prefix) != old_tree) return failed(11, "the old release is not installed whole");
  if (row.obstacle == Obstacle::read_only_install_folder && !testing::make_read_only(place)) {
    return testing::kObstacleUnavailable;
  }
  // Nothing but the install beside it, nothing in the temporary folder.
  const auto tidy = [&] { return testing::names_in(place) == std::vector<std::string>{"prefix"} && fs::is_empty(tmp); };

  auto environment = at.environment;
  environment.push_back("TMPDIR=" + tmp);
  environment.push_back("KORVELIN_TEST_REPORT=" + base + "/report");
  environment.push_back("KORVELIN_TEST_RETRY_FILE=" + base + "/retry");
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  launcher = testing::start_program({prefix + "/bin/korvelin-launcher"}, environment);
  if (launcher < 0) return failed(12, "the launcher did not start");
  int status = 0;
  if (row.fails) {
    // The launcher reports its failed install and runs on, waiting for another try.
    for (int waited = 0; !fs::exists(base + "/report.failed"); ++waited) {
      if (waited == 6000 || ::waitpid(launcher, &status, WNOHANG) != 0) {
        return failed(13, "the launcher did not report a failed install");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string reported = testing::read_file_text(base + "/report.failed").value_or("");
    const auto status_json = parse_json_strict(reported);
    const Json expected = {{"state", "failed"},
                           {"version", at.next},
                           {"bytesReceived", at.package_size},
                           {"totalBytes", at.package_size},
                           {"error", "Korvelin could not start the update installer."}};
    if (!status_json || *status_json != expected) return failed(14, "the status is " + reported);
    if (testing::tree_of(prefix) != old_tree) return failed(15, "the old install is not whole");
    if (!tidy()) return failed(16, "the failed install left something behind");
    if (::waitpid(launcher, &status, WNOHANG) != 0) return failed(17, "the launcher ended");
    if (row.obstacle == Obstacle::read_only_install_folder &&
        ::mount(nullptr, place.c_str(), nullptr, MS_BIND | MS_REMOUNT, nullptr) != 0) {
      return failed(18, "the read-only mount could not be made writable");
    }
    // Then room for both releases, however large this build makes them.
    const std::string grown = "size=" + std::to_string(4 * old_size + 64 * 1024 * 1024);
    if (row.obstacle == Obstacle::full_disk && ::mount("tmpfs", place.c_str(), "tmpfs", MS_REMOUNT, grown.c_str()) != 0) {
      return failed(18, "the disk could not be grown");
    }
    std::ofstream(base + "/retry") << "go";
  }
  // The release installed: the launcher ends with 0 and the new one starts.
  if (::waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failed(19, "the launcher did not end with 0 once the release was installed");
  }
  if (testing::reap_adopted_children() != std::vector<int>{0}) return failed(20, "the new launcher did not run well");
  if (testing::read_file_text(base + "/report").value_or("") != at.next + " up_to_date\n") {
    return failed(21, "the new launcher reported " + testing::read_file_text(base + "/report").value_or("nothing"));
  }
  if (auto difference = testing::tree_difference(testing::tree_of(prefix), testing::tree_of(at.tree_b));
      !difference.empty()) {
    return failed(22, "the new release is not installed whole: " + difference);
  }
  if (!tidy()) return failed(23, "the install left something behind");
  return 0;
}

// Whatever stops the installer, the launcher runs on with "failed", the old
// install whole and the package kept; the next try installs it without a
// second download. A temporary folder mounted noexec stops nothing.
TEST(UpdateEndToEnd, AFailedInstallKeepsTheLauncherAndTheKeptPackageInstallsOnRetry) {
  Releases r;
  ASSERT_TRUE(r.key);
  auto& [dir, current, next, installer_a, installer_b, key, server, routes] = r;
  RowPlaces at;
  at.installer_a = installer_a;
  at.tree_a = dir.join("tree-" + current);
  at.tree_b = dir.join("tree-" + next);
  at.next = next;
  at.environment = r.environment();

  const FailingInstall rows[] = {
      {"cannot be executed", "exec \"$rows/not-a-program\""},
      {"exits with 1", "exit 1"},
      {"killed", "kill -KILL $$"},
      {"the install's folder is read-only", "", Obstacle::read_only_install_folder},
      {"the disk is full", "", Obstacle::full_disk},
      {"the temporary folder is mounted noexec", "", Obstacle::noexec_temporary_folder, false},
  };
  fs::create_directories(dir.join("rows"));
  dir.write("rows/not-a-program", "neither executable nor a program");
  int skipped = 0;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const FailingInstall& row = rows[i];
    const std::string base = dir.join("rows/" + std::to_string(i));
    // A package that fails its first run in the row's way, then installs
    // the next release as the real installer does.
    std::string package = dir.read("out/installer-" + next + ".sh");
    std::string package_file = installer_b;
    if (!row.first_run.empty()) {
      package = "#!/bin/sh\nrows='" + dir.join("rows") + "'\nif mkdir \"" + base + "-tried\" 2>/dev/null; then " +
                row.first_run + "; fi\nexec /bin/sh '" + installer_b + "' \"$@\"\n";
      package_file = base + ".package";
      dir.write("rows/" + std::to_string(i) + ".package", package);
    }
    at.package_size = package.size();
    routes.offer(testing::OfferedRelease{next, package, *testing::minisign_sign_release(*key, package_file, next), {}});
    server->clear_journal();
    const int code = testing::run_in_child_mounting_if(row.obstacle != Obstacle::none,
                                                       [&] { return run_failing_install(row, at, base); });
    if (code == testing::kObstacleUnavailable) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(code, 0) << row.name;
    std::size_t downloads = 0;
    for (const auto& request : server->journal()) downloads += request.path == testing::kReleasePackagePath ? 1 : 0;
    EXPECT_EQ(downloads, 1u) << row.name << ": the retry installs the kept package";
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " rows need mounts, which are not allowed here";
}

}  // namespace
}  // namespace korvelin
