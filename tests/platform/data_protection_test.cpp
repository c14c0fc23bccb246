#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "api/identity/device_identity.h"
#include "core/base64.h"
#include "platform/data_protection.h"
#include "support/aged_leftovers.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using namespace platform;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class DataProtection : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.join("config")};

  std::string key_path() const { return dir.join("config/KorvelinLauncher/") + kDataProtectionKeyFileName; }
};

TEST_F(DataProtection, RoundTripsAndKeepsTheKeyPrivate) {
  const auto secret = bytes_of("refresh-token-value");
  auto blob = protect_for_current_user(secret);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(blob->size(), 4 + 12 + secret.size() + 16);
  EXPECT_EQ(std::string(blob->begin(), blob->begin() + 4), std::string("KDP\x01", 4));
  EXPECT_EQ(std::search(blob->begin(), blob->end(), secret.begin(), secret.end()), blob->end());

  auto again = protect_for_current_user(secret);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*blob, *again);  // a fresh nonce each time

  for (const auto& b : {*blob, *again}) {
    auto plain = unprotect_for_current_user(b);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, secret);
  }
  auto empty = protect_for_current_user({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(unprotect_for_current_user(*empty), std::vector<uint8_t>{});

  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(dir.join("config/KorvelinLauncher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DataProtection, EveryFlippedBitIsRefused) {
  auto blob = protect_for_current_user(bytes_of("0123456789"));
  ASSERT_TRUE(blob.has_value());
  for (size_t bit = 0; bit < blob->size() * 8; ++bit) {
    auto altered = *blob;
    altered[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    auto plain = unprotect_for_current_user(altered);
    ASSERT_FALSE(plain.has_value()) << "bit " << bit;
    EXPECT_EQ(plain.error(), bit < 32 ? DataProtectionFailure::blob_malformed : DataProtectionFailure::blob_rejected);
  }
  // Cut short, or cut down to less than a header and a tag.
  EXPECT_EQ(unprotect_for_current_user(std::span(*blob).first(blob->size() - 1)).error(),
            DataProtectionFailure::blob_rejected);
  EXPECT_EQ(unprotect_for_current_user(std::span(*blob).first(31)).error(), DataProtectionFailure::blob_malformed);
}

TEST_F(DataProtection, AnotherUsersBlobIsRefusedAndNoKeyIsMadeForIt) {
  auto blob = protect_for_current_user(bytes_of("secret"));
  ASSERT_TRUE(blob.has_value());

  config.set(dir.join("other-user"));
  auto plain = unprotect_for_current_user(*blob);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error(), DataProtectionFailure::key_missing);
  EXPECT_FALSE(fs::exists(dir.join("other-user/KorvelinLauncher")));

  ASSERT_TRUE(protect_for_current_user(bytes_of("theirs")).has_value());  // now that user has a key
  EXPECT_EQ(unprotect_for_current_user(*blob).error(), DataProtectionFailure::blob_rejected);
}

TEST_F(DataProtection, RefusesKeysItCannotTrust) {
  ASSERT_TRUE(protect_for_current_user(bytes_of("x")).has_value());
  const std::string real = key_path() + ".real";
  fs::rename(key_path(), real);

  // A link in the key's place.
  fs::create_symlink(real, key_path());
  EXPECT_EQ(protect_for_current_user(bytes_of("x")).error(), DataProtectionFailure::key_refused);
  fs::remove(key_path());

  // A key of the wrong size.
  dir.write("config/KorvelinLauncher/" + std::string(kDataProtectionKeyFileName), "short");
  EXPECT_EQ(protect_for_current_user(bytes_of("x")).error(), DataProtectionFailure::key_refused);
  fs::remove(key_path());

  // A key that belongs to another account (only root can hand a file over).
  if (::geteuid() == 0) {
    fs::copy_file(real, key_path());
    ASSERT_EQ(::chown(key_path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(protect_for_current_user(bytes_of("x")).error(), DataProtectionFailure::key_refused);
    fs::remove(key_path());
  }

  // A key folder opened up by someone is made private again.
  fs::rename(real, key_path());
  ASSERT_EQ(::chmod(dir.join("config/KorvelinLauncher").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
  EXPECT_TRUE(protect_for_current_user(bytes_of("x")).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir.join("config/KorvelinLauncher").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DataProtection, NoConfigurationFolderAtAll) {
  ScopedEnv no_home("HOME", std::nullopt);
  config.set("relative/path");  // not absolute: ignored, as the base directory rules say
  EXPECT_EQ(protect_for_current_user(bytes_of("x")).error(), DataProtectionFailure::key_storage_unavailable);
  EXPECT_EQ(data_protection_key_folder(), "");
}

TEST_F(DataProtection, LaunchersStartingTogetherAgreeOnOneKey) {
  constexpr int kChildren = 8;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // wait until all are started
      auto blob = protect_for_current_user(bytes_of("same"));
      if (!blob) ::_exit(2);
      dir.write("blob" + std::to_string(i), std::string(blob->begin(), blob->end()));
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // releases every child at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i) {
    const std::string blob = dir.read("blob" + std::to_string(i));
    auto plain = unprotect_for_current_user(bytes_of(blob));
    ASSERT_TRUE(plain.has_value()) << "child " << i;
    EXPECT_EQ(*plain, bytes_of("same"));
  }
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.join("config/KorvelinLauncher"))) {
    EXPECT_EQ(entry.path().filename(), kDataProtectionKeyFileName);
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// Key creators take no lock: before the first creation of a run, the
// leftovers of one that died go once they are too old to belong to one under way.
TEST_F(DataProtection, FirstUseOfARunClearsOldKeyLeftoversOnly) {
  const std::string folder = dir.join("config/KorvelinLauncher");
  fs::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  const testing::AgedLeftovers leftovers(folder, [](size_t i) {
    return ".korvelin-data-protection.key-0123456789abcde" + std::string(1, "0123456789abcdef"[i]) + ".part";
  });
  ASSERT_TRUE(protect_for_current_user(bytes_of("x")).has_value());
  leftovers.expect_only_the_stale_gone();
}

TEST_F(DataProtection, TransformReportsTheSystemFormOfFailures) {
  auto blob = dpapi_transform(bytes_of("secret"), DpapiDirection::protect);
  ASSERT_TRUE(blob.has_value());
  auto plain = dpapi_transform(*blob, DpapiDirection::unprotect);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, bytes_of("secret"));

  (*blob)[20] ^= 1;
  {
    testing::StderrCapture err;
    auto result = dpapi_transform(*blob, DpapiDirection::unprotect);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              new_native_error("invalid_device_identity",
                               "The protected device identity is corrupt or cannot be read for this Windows user.",
                               "dpapi_operation=unprotect win32_error=5"));
    EXPECT_EQ(err.text(), "[korvelin-api] dpapi_failed operation=unprotect win32_error=5\n");
  }

  dir.write("not-a-folder", "");
  config.set(dir.join("not-a-folder"));
  testing::StderrCapture err;
  auto result = dpapi_transform(bytes_of("secret"), DpapiDirection::protect);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_native_error("native_unavailable",
                                             "Windows data protection could not protect the device identity.",
                                             "dpapi_operation=protect win32_error=1"));
  EXPECT_EQ(err.text(), "[korvelin-api] dpapi_failed operation=protect win32_error=1\n");
}

}  // namespace
}  // namespace korvelin
