/*
 * Seals byte strings with AES-256-GCM under a 32-byte key that is read from disk on every call and
 * held in memory only for that call. Both directions go through load_master_key, which opens the
 * key folder and then reads the key file relative to that descriptor; only the encrypting side may
 * create either. Creation ends in a second read, so a caller uses the key found on disk and never
 * the one it has just generated. No lock is taken here: processes that race settle on one key
 * through the link in create_key_file.
 */
#include "platform/data_protection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"
#include "core/hex.h"
#include "core/random.h"
#include "core/secret_buffer.h"
#include "platform/file_system.h"
#include "platform/temp_sweep.h"

namespace korvelin::platform {
namespace {

using Failure = DataProtectionFailure;

constexpr std::array<uint8_t, 4> kVersionTag = {'K', 'D', 'P', 0x01};
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kHeaderSize = kVersionTag.size() + kNonceSize;
constexpr const char* kKeyFolderName = "KorvelinLauncher";
// A new key is written as ".korvelin-data-protection.key-<16 hex digits>.part" first.
constexpr size_t kKeyTempRandomBytes = 8;
std::string key_temp_prefix() { return ".korvelin-" + std::string(kDataProtectionKeyFileName) + "-"; }

// An open descriptor closed on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left at -1, so a descriptor moved out through std::expected is closed by its
  // last owner alone.
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

using MasterKey = std::array<uint8_t, kKeySize>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  MasterKey key{};
  ~KeyHolder() { wipe(key); }
};

// Only absolute values count: with XDG_CONFIG_HOME set to "conf" and HOME to "/home/u" the answer
// is "/home/u/.config".
std::optional<std::string> config_base() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return std::nullopt;
}

// Creates every missing folder of an absolute path, private to the user.
bool make_folders(const std::string& path) {
  // Starting at 1 skips the root slash. "/home/u/.config" is cut at 5, 7 and 15, which makes
  // "/home", "/home/u" and the whole path in turn.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string prefix = path.substr(0, pos);
    // EEXIST also comes back for a plain file at the name; the O_DIRECTORY open in open_key_folder
    // then rejects it.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The key folder, opened without following a link at its own name, owned by
// this user and made private to it.
std::expected<Fd, Failure> open_key_folder(bool create) {
  const auto base = config_base();
  if (!base) return std::unexpected(Failure::key_storage_unavailable);
  if (create && !make_folders(*base)) return std::unexpected(Failure::key_storage_unavailable);
  Fd base_fd(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd.valid()) {
    // A missing base folder means that no key was ever stored, but only for a caller that was not
    // asked to create it.
    return std::unexpected(errno == ENOENT && !create ? Failure::key_missing : Failure::key_storage_unavailable);
  }
  if (create && ::mkdirat(base_fd.get(), kKeyFolderName, 0700) != 0 && errno != EEXIST) {
    return std::unexpected(Failure::key_storage_unavailable);
  }
  Fd folder(::openat(base_fd.get(), kKeyFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) {
    if (errno == ENOENT && !create) return std::unexpected(Failure::key_missing);
    // A link or a file in the folder's place is refused.
    return std::unexpected(errno == ELOOP || errno == ENOTDIR ? Failure::key_refused
                                                               : Failure::key_storage_unavailable);
  }
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return std::unexpected(Failure::key_storage_unavailable);
  // Owner and mode are read from the open descriptor, so they describe the very folder used
  // afterwards, even if the name is replaced meanwhile.
  if (st.st_uid != ::geteuid()) return std::unexpected(Failure::key_refused);
  // Any group or other bit triggers the repair: 0755 & 077 is 055, so the folder is set to 0700.
  if ((st.st_mode & 077) != 0 && ::fchmod(folder.get(), 0700) != 0) return std::unexpected(Failure::key_refused);
  return folder;
}

// A missing key file is an outcome and not a failure, because load_master_key decides whether it
// leads to creation or to key_missing.
enum class ReadOutcome { ok, missing };

std::expected<ReadOutcome, Failure> read_key_file(int folder, MasterKey& key) {
  // O_NONBLOCK keeps the open from hanging on a FIFO planted at the name; the S_ISREG test below
  // then refuses it.
  Fd file(::openat(folder, kDataProtectionKeyFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    if (errno == ENOENT) return ReadOutcome::missing;
    return std::unexpected(errno == ELOOP ? Failure::key_refused : Failure::key_storage_unavailable);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(Failure::key_storage_unavailable);
  // The size must be exactly 32 bytes, so a truncated or extended file is refused and never used
  // as a partial key.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(kKeySize)) {
    return std::unexpected(Failure::key_refused);
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0) return std::unexpected(Failure::key_refused);
  size_t done = 0;
  while (done < key.size()) {
    ssize_t n = ::read(file.get(), key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the file became shorter after fstat; the partly filled key must not be used.
    if (n <= 0) return std::unexpected(Failure::key_storage_unavailable);
    done += static_cast<size_t>(n);
  }
  return ReadOutcome::ok;
}

// A write may take fewer bytes than asked, so the loop resumes at the offset reached. A result of
// zero counts as failure, which keeps the loop from spinning.
bool write_all(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes a new key to a private temporary file and links it into place. When
// another process linked its key first, the link fails and that key is the
// one everybody reads afterwards; a key file never appears half written.
std::expected<void, Failure> create_key_file(int folder) {
  KeyHolder fresh;
  std::array<uint8_t, kKeyTempRandomBytes> suffix{};
  // All random bytes are drawn before the file exists, so a failure here leaves nothing in the
  // folder.
  if (!fill_random(fresh.key) || !fill_random(suffix)) return std::unexpected(Failure::random_unavailable);
  const std::string temp_name = key_temp_prefix() + hex_lower(suffix) + ".part";

  Fd temp(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!temp.valid()) return std::unexpected(Failure::key_storage_unavailable);
  // The key bytes are flushed before the link, so the final name cannot reach the disk ahead of
  // its contents.
  const bool written =
      write_all(temp.get(), fresh.key) && retry_on_interrupt([&] { return ::fsync(temp.get()); }) == 0;
  // A link fails when the name is taken, whereas a rename would replace the other process's key
  // and make blobs already sealed with it unreadable. EEXIST therefore counts as success.
  const bool linked =
      written && (::linkat(folder, temp_name.c_str(), folder, kDataProtectionKeyFileName, 0) == 0 || errno == EEXIST);
  ::unlinkat(folder, temp_name.c_str(), 0);
  if (!linked) return std::unexpected(Failure::key_storage_unavailable);
  retry_on_interrupt([&] { return ::fsync(folder); });
  return {};
}

// Leftovers of a key creation that died before its link: creators take no
// lock, so only those too old to belong to a creation under way go, once per run.
void sweep_key_leftovers(int folder) {
  // The sweep takes a UniqueFd, while the caller keeps its descriptor in an Fd; the duplicate gets
  // its own owner and the caller's stays open.
  const UniqueFd handle(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!handle.valid()) return;
  const TempNamePattern leftovers[] = {{key_temp_prefix(), 2 * kKeyTempRandomBytes}};
  sweep_temporaries_once(handle, leftovers, SweepRule::stale_only);
}

std::expected<void, Failure> load_master_key(bool create, MasterKey& key) {
  const Fd folder = KORVELIN_TRY(open_key_folder(create));
  if (create) sweep_key_leftovers(folder.get());
  if (KORVELIN_TRY(read_key_file(folder.get(), key)) == ReadOutcome::ok) return {};
  if (!create) return std::unexpected(Failure::key_missing);
  KORVELIN_TRY(create_key_file(folder.get()));
  // This read may return another process's key if its link came first, which is why the generated
  // key is not handed back directly.
  if (KORVELIN_TRY(read_key_file(folder.get(), key)) != ReadOutcome::ok) {
    return std::unexpected(Failure::key_storage_unavailable);
  }
  return {};
}

// Freeing the context also clears the key material the library keeps in it, on every return path.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The lengths handed to the library are ints; a blob is kept well below that.
constexpr size_t kMaxDataSize = 0x7fffffff - kHeaderSize - kTagSize;

}  // namespace

std::string data_protection_key_folder() {
  const auto base = config_base();
  return base ? *base + "/" + kKeyFolderName : std::string();
}

DataProtectionResult protect_for_current_user(std::span<const uint8_t> plaintext) {
  // The limit is checked before the sizes are added or cast to int. It is 2147483647 - 16 - 16 =
  // 2147483615 bytes.
  if (plaintext.size() > kMaxDataSize) return std::unexpected(Failure::cipher_failure);
  KeyHolder master;
  KORVELIN_TRY(load_master_key(true, master.key));

  // An empty plaintext still gives 32 bytes: 16 of header and 16 of tag.
  std::vector<uint8_t> blob(kHeaderSize + plaintext.size() + kTagSize);
  std::copy(kVersionTag.begin(), kVersionTag.end(), blob.begin());
  uint8_t* nonce = blob.data() + kVersionTag.size();
  // The nonce is drawn afresh for each blob and written straight into its header. Repeating one
  // under the same key would break GCM's secrecy and its authentication.
  if (!fill_random(std::span(nonce, kNonceSize))) return std::unexpected(Failure::random_unavailable);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int final_len = 0;
  // The update with a null output feeds the version tag in as associated data. Decryption must
  // feed the same four bytes, also before the ciphertext, or the tag will not match. The nonce
  // length is not set because 12 bytes is the library's default for GCM.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, master.key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kVersionTag.data(), static_cast<int>(kVersionTag.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), blob.data() + kHeaderSize, &len, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + kHeaderSize + len, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          blob.data() + kHeaderSize + plaintext.size()) != 1) {
    return std::unexpected(Failure::cipher_failure);
  }
  return blob;
}

DataProtectionResult unprotect_for_current_user(std::span<const uint8_t> blob) {
  // The lower bound comes first because the comparison reads four bytes and the size subtraction
  // below would wrap on a shorter blob. A malformed blob is reported before the key folder is
  // touched.
  if (blob.size() < kHeaderSize + kTagSize || blob.size() > kMaxDataSize + kHeaderSize + kTagSize ||
      !std::equal(kVersionTag.begin(), kVersionTag.end(), blob.begin())) {
    return std::unexpected(Failure::blob_malformed);
  }
  KeyHolder master;
  KORVELIN_TRY(load_master_key(false, master.key));

  const uint8_t* nonce = blob.data() + kVersionTag.size();
  // A 100-byte blob holds 100 - 16 - 16 = 68 bytes of ciphertext, and its tag starts at offset 84.
  const size_t cipher_size = blob.size() - kHeaderSize - kTagSize;
  std::vector<uint8_t> plain(cipher_size);
  std::array<uint8_t, kTagSize> tag{};
  std::copy_n(blob.data() + kHeaderSize + cipher_size, kTagSize, tag.begin());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, master.key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kVersionTag.data(), static_cast<int>(kVersionTag.size())) != 1 ||
      // With no output buffer the library would take the input as associated
      // data, so an empty ciphertext skips the update.
      (cipher_size > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + kHeaderSize,
                                            static_cast<int>(cipher_size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    // The update may already have written decrypted bytes before a later step failed.
    wipe(plain);
    return std::unexpected(Failure::cipher_failure);
  }
  int final_len = 0;
  // The tag is compared here, so it must have been set before, and plain counts as unverified
  // until this call succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) {
    // Nothing of an unauthenticated plaintext is handed out.
    wipe(plain);
    return std::unexpected(Failure::blob_rejected);
  }
  return plain;
}

}  // namespace korvelin::platform
