#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "api/identity/device_identity.h"
#include "api/auth/session_file.h"
#include "core/base64.h"
#include "core/secret_buffer.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/user_folders.h"

// Every block freed through the C++ allocator is searched, while a scan is
// armed, for the bytes of a secret: a copy that is freed without being
// wiped first shows up here. Unarmed, this is the plain allocator.
namespace {
namespace freed_scan {
std::atomic<bool> armed{false};
const void* needles[2];
size_t needle_sizes[2];
std::atomic<int> hits{0};

void check(void* block) noexcept {
  if (block == nullptr || !armed.load(std::memory_order_relaxed)) return;
  const size_t size = malloc_usable_size(block);
  for (int i = 0; i < 2; ++i) {
    if (needle_sizes[i] != 0 && memmem(block, size, needles[i], needle_sizes[i]) != nullptr) ++hits;
  }
}
}  // namespace freed_scan
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  freed_scan::check(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  freed_scan::check(block);
  std::free(block);
}
#pragma GCC diagnostic pop

namespace korvelin {
namespace {

namespace fs = std::filesystem;

// Counts freed blocks that still hold `secret`, as UTF-8 bytes or as the
// 32-bit code points of the same ASCII text, while the scope lives.
class FreedCopies {
 public:
  explicit FreedCopies(const std::string& secret) : utf8_(secret), utf32_(secret.begin(), secret.end()) {
    freed_scan::needles[0] = utf8_.data();
    freed_scan::needle_sizes[0] = utf8_.size();
    freed_scan::needles[1] = utf32_.data();
    freed_scan::needle_sizes[1] = utf32_.size() * sizeof(char32_t);
    freed_scan::hits = 0;
    freed_scan::armed = true;
  }
  ~FreedCopies() { freed_scan::armed = false; }
  int count() const { return freed_scan::hits.load(); }

 private:
  std::string utf8_;
  std::u32string utf32_;
};

constexpr const char* kSessionFile = "data/KorvelinLauncher/v2/launcher-session.dpapi";
const NativeError kInvalid = new_native_error("invalid_session", "The protected session is invalid.");

class SessionFile : public ::testing::Test {
 protected:
  testing::UserFolders user;
  testing::TempDir& dir = user.dir;
  testing::ScopedEnv& config = user.config;

  // Puts a session file holding the protected form of `plaintext`.
  void write_plaintext(std::string_view plaintext) { ASSERT_TRUE(user.write_protected(kSessionFile, as_bytes(plaintext))); }

  // Reads and expects the given error, with the file left in place.
  void expect_read_error(const NativeError& expected) {
    const std::string before = dir.read(kSessionFile);
    auto read = read_saved_session();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), expected);
    EXPECT_EQ(dir.read(kSessionFile), before);
  }
};

TEST_F(SessionFile, PathSitsBesideTheIdentityFile) {
  EXPECT_EQ(session_file_path("/x/KorvelinLauncher/v2/launcher-ed25519.dpapi"),
            "/x/KorvelinLauncher/v2/launcher-session.dpapi");
}

TEST_F(SessionFile, NothingSavedYet) {
  auto read = read_saved_session();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_TRUE(remove_saved_session().has_value());
}

TEST_F(SessionFile, SaveReadReplaceAndRemove) {
  testing::StderrCapture err;
  const std::string token = "rt-\"quoted\"\\\n\x01-\xC3\xA9";
  ASSERT_TRUE(save_session("dev-1", "first-token").has_value());
  ASSERT_TRUE(save_session("dev-1", token).has_value());

  const std::string text = dir.read(kSessionFile);
  EXPECT_TRUE(decode_base64(text).has_value());
  EXPECT_EQ(text.find("token"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.join("data/KorvelinLauncher/v2"))) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"launcher-session.dpapi"});  // one file, no temporary left

  auto read = read_saved_session();
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, (PersistedSession{"dev-1", token}));

  // The plaintext is the compact record, "deviceId" first.
  auto plain = dpapi_transform(*decode_base64(text), DpapiDirection::unprotect);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            "{\"deviceId\":\"dev-1\",\"refreshToken\":\"rt-\\\"quoted\\\"\\\\\\n\\u0001-\xC3\xA9\"}");

  ASSERT_TRUE(remove_saved_session().has_value());
  EXPECT_FALSE(fs::exists(dir.join(kSessionFile)));
  auto after = read_saved_session();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, std::nullopt);
  EXPECT_EQ(err.text(), "");  // nothing logged, the token least of all
}

TEST_F(SessionFile, SavingLeavesNoUnwipedCopyOfTheTokenInFreedMemory) {
  const std::string token = "rt-0123456789abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";
  std::string argument = token;
  FreedCopies copies(token);
  ASSERT_TRUE(save_session("dev-1", std::move(argument)).has_value());
  EXPECT_EQ(copies.count(), 0);
}

TEST_F(SessionFile, RefusedRecordLeavesNoMoreCopiesOfTheTokenThanAnAcceptedOne) {
  // The JSON reader itself leaves the bytes of the last text it read; a
  // refused record must add nothing to that.
  const std::string token = "rt-0123456789abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";
  const auto freed_copies_after_read = [&](const std::string& device_id_value) {
    write_plaintext("{\"deviceId\":" + device_id_value + ",\"refreshToken\":\"" + token + "\"}");
    FreedCopies copies(token);
    {
      auto read = read_saved_session();
      if (read && *read) wipe((*read)->refresh_token);
    }
    return copies.count();
  };
  const int accepted = freed_copies_after_read("\"dev\"");
  EXPECT_EQ(freed_copies_after_read("7"), accepted);
  EXPECT_EQ(freed_copies_after_read("null"), accepted);
}

TEST_F(SessionFile, FileText) {
  ASSERT_TRUE(save_session("dev-1", "tok").has_value());
  const std::string text = dir.read(kSessionFile);

  dir.write(kSessionFile, text + "\r\n");
  auto read = read_saved_session();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(**read, (PersistedSession{"dev-1", "tok"}));

  for (const std::string& variant : {"\xEF\xBB\xBF" + text, text.substr(0, 8) + "\n" + text.substr(8), std::string("*")}) {
    dir.write(kSessionFile, variant);
    expect_read_error(kInvalid);
  }
  dir.write(kSessionFile, text + "\xFF");
  expect_read_error(new_native_error("invalid_session", "The protected session is invalid. Please sign in again."));

  dir.write(kSessionFile, text + std::string(65537 - text.size(), ' '));
  expect_read_error(new_native_error("invalid_destination",
                                     "Choose a local folder outside Windows and application folders. Network paths, "
                                     "shortcuts and linked folders are not supported."));
}

TEST_F(SessionFile, PlaintextRecord) {
  struct Case {
    const char* plaintext;
    std::optional<PersistedSession> record;
  };
  const Case cases[] = {
      {R"({"refreshToken":"t","extra":[1,{"a":null}],"deviceId":"d"})", PersistedSession{"d", "t"}},
      {"{\"deviceId\":\"d\",\"refreshToken\":\"t\"} \n", PersistedSession{"d", "t"}},
      {R"({"deviceId":"d"})", std::nullopt},
      {R"({"deviceId":"d","refreshToken":"t","deviceId":"e"})", std::nullopt},
      {R"({"deviceId":"d","refreshToken":7})", std::nullopt},
      {R"({"deviceId":null,"refreshToken":"t"})", std::nullopt},
      {R"({"deviceId":"d","refreshToken":"t"} x)", std::nullopt},
      {R"(["d","t"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    write_plaintext(c.plaintext);
    if (c.record) {
      auto read = read_saved_session();
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(**read, *c.record);
    } else {
      expect_read_error(kInvalid);
    }
  }
}

TEST_F(SessionFile, AnotherAccountsFile) {
  ASSERT_TRUE(save_session("dev-1", "tok").has_value());
  config.set(dir.join("other-config"));
  ASSERT_TRUE(dpapi_transform(std::vector<uint8_t>{1}, DpapiDirection::protect).has_value());
  testing::StderrCapture err;
  const std::string before = dir.read(kSessionFile);
  auto read = read_saved_session();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "invalid_device_identity");
  EXPECT_EQ(read.error().message, "The protected device identity is corrupt or cannot be read for this Windows user.");
  EXPECT_EQ(dir.read(kSessionFile), before);
}

TEST_F(SessionFile, FailuresToSaveOrRemove) {
  {
    testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    const auto unavailable = new_native_error("native_unavailable", "Windows application storage is unavailable.");
    EXPECT_EQ(save_session("d", "t").error(), unavailable);
    EXPECT_EQ(read_saved_session().error(), unavailable);
    EXPECT_EQ(remove_saved_session().error(), unavailable);
  }
  // Protection fails: the configuration folder is a file.
  fs::remove_all(dir.join("config"));
  dir.write("config", "");
  auto saved = save_session("d", "t");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "Windows data protection could not protect the device identity.");
  fs::remove(dir.join("config"));

  // Writing fails: a file stands where the folder belongs.
  fs::create_directories(dir.join("data"));
  dir.write("data/KorvelinLauncher", "");
  EXPECT_EQ(save_session("d", "t").error(), new_native_error("native_unavailable", "Could not save the protected session."));
  fs::remove(dir.join("data/KorvelinLauncher"));

  // A text that is not UTF-8 cannot be written as JSON.
  EXPECT_EQ(save_session("d", "t\xFF").error(),
            new_native_error("native_unavailable", "Could not save the protected session."));

  // Removing fails: a folder that is not empty where the file belongs.
  fs::create_directories(dir.join(std::string(kSessionFile) + "/inside"));
  EXPECT_EQ(remove_saved_session().error(),
            new_native_error("native_unavailable", "Could not remove the saved session. Check Windows "
                                                   "application-folder permissions before closing the launcher."));
}

}  // namespace
}  // namespace korvelin
