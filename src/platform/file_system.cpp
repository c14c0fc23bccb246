/*
 * Wraps Linux file calls as operations on an open folder plus a single name, so that a path can be
 * walked one component at a time and a link refused at each step. open_folder_path runs that walk,
 * and the handle it returns is what the calls on names inside a folder take. Errors are folded
 * from errno into FsError directly after the failing call. To replace a file durably, call
 * write_all, sync_file, rename_in_folder and sync_folder in that order. The two sync calls go
 * through process-wide atomic hooks that tests can swap.
 */
#include "platform/file_system.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "core/error.h"

namespace korvelin::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

// Gives up ownership without closing; the caller must close the number it receives.
int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// O_NOFOLLOW guards only the last component, so a name such as "a/b" could still pass through a
// link at "a". A NUL byte would make the kernel see a shorter name than the one checked.
bool is_single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// ELOOP is what an O_NOFOLLOW open reports for a link, and ENXIO what a non-blocking write-only
// open reports for a FIFO without a reader.
FsError from_errno(int error) {
  switch (error) {
    case ENOENT: return FsError::not_found;
    case EEXIST: return FsError::already_exists;
    case ELOOP: return FsError::is_link;
    case ENOTDIR:
    case EISDIR:
    case ENXIO: return FsError::wrong_kind;
    case EWOULDBLOCK: return FsError::busy;
    default: return FsError::failed;
  }
}

// Call it before anything else can change errno.
std::unexpected<FsError> last_error() { return std::unexpected(from_errno(errno)); }

EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::directory;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::regular;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::symlink;
  }
  // FIFOs, sockets and devices keep the default kind, other. The guard stops a negative size from
  // turning into a huge unsigned one.
  info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return info;
}

FsResult<UniqueFd> open_at(const UniqueFd& folder, const std::string& name, int flags, mode_t mode = 0) {
  if (!is_single_component(name)) return std::unexpected(FsError::wrong_kind);
  const int fd = retry_on_interrupt([&] { return ::openat(folder.get(), name.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return last_error();
  return UniqueFd(fd);
}

}  // namespace

FsResult<UniqueFd> open_root_folder() {
  // O_PATH needs no read permission on the folder, but such a handle can only serve as a starting
  // point; listing, fchmod and fsync need a readable one opened through ".".
  const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return UniqueFd(fd);
}

FsResult<EntryInfo> entry_at(const UniqueFd& folder, const std::string& name) {
  if (!is_single_component(name)) return std::unexpected(FsError::wrong_kind);
  struct stat st{};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return info_of(st);
}

FsStatus make_folder_at(const UniqueFd& folder, const std::string& name, FolderAccess access) {
  if (!is_single_component(name)) return std::unexpected(FsError::wrong_kind);
  const mode_t mode = access == FolderAccess::owner_only ? S_IRWXU : 0777;
  if (::mkdirat(folder.get(), name.c_str(), mode) != 0) {
    // An existing entry is accepted without a look at its kind or mode. The walk finds a file or
    // link there when it opens the name next.
    if (errno == EEXIST) return {};
    return last_error();
  }
  if (access == FolderAccess::owner_only) {
    // The umask may have taken some of the owner's rights too.
    const UniqueFd made = KORVELIN_TRY(open_at(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    // With a umask of 0277 mkdirat leaves 0500; fchmod ignores the umask and restores 0700.
    if (::fchmod(made.get(), S_IRWXU) != 0) return last_error();
  }
  return {};
}

FsStatus make_owner_only(const UniqueFd& folder) {
  // A path-only handle cannot change the mode; the folder itself can.
  const UniqueFd readable(
      retry_on_interrupt([&] { return ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!readable.valid()) return last_error();
  struct stat st{};
  if (::fstat(readable.get(), &st) != 0) return last_error();
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return {};
  // The mask drops group and other rights but keeps the owner's and the special bits: 02755
  // becomes 02700.
  if (::fchmod(readable.get(), st.st_mode & 07700) != 0) return last_error();
  return {};
}

bool is_at_or_below(std::string_view path, std::string_view root) {
  if (root.empty() || !path.starts_with(root)) return false;
  // The character after the root must be a slash, so "/data2" is not below "/data" while "/data/x"
  // is. The root "/" is its own case because its slash is already part of the prefix.
  return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

FsResult<UniqueFd> open_folder_at(const UniqueFd& folder, const std::string& name) {
  auto opened = open_at(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  // A link at the name fails as "not a folder" under O_DIRECTORY; tell it apart.
  if (!opened && opened.error() == FsError::wrong_kind) {
    // The open has already been refused, so this second look only chooses the error; a change at
    // the name in between cannot let a link through.
    if (auto entry = entry_at(folder, name); entry && entry->kind == EntryKind::symlink) {
      return std::unexpected(FsError::is_link);
    }
  }
  return opened;
}

// The duplicate shares the file position and any flock with the original, so the lock lasts until
// both are closed or it is released explicitly.
FsResult<UniqueFd> duplicate_handle(const UniqueFd& handle) {
  const int fd = ::fcntl(handle.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return last_error();
  return UniqueFd(fd);
}

FsResult<EntryInfo> entry_of(const UniqueFd& handle) {
  struct stat st{};
  if (::fstat(handle.get(), &st) != 0) return last_error();
  return info_of(st);
}

FsResult<std::string> final_path(const UniqueFd& handle) {
  const std::string link = "/proc/self/fd/" + std::to_string(handle.get());
  char text[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), text, sizeof text);
  // readlink cuts a long path without an error, so a completely filled buffer is treated as
  // failure. It adds no NUL either, hence the explicit length below.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return std::unexpected(FsError::failed);
  std::string buffer(text, static_cast<size_t>(n));
  // A path outside this process's root does not start with "/".
  if (!buffer.starts_with('/')) return std::unexpected(FsError::failed);
  // The kernel appends " (deleted)" to a removed entry; a name that merely
  // ends that way is still linked in its folder.
  if (buffer.ends_with(" (deleted)")) {
    struct stat st{};
    if (::fstat(handle.get(), &st) != 0 || st.st_nlink == 0) return std::unexpected(FsError::failed);
  }
  return buffer;
}

FsResult<std::string> resolve_path(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return last_error();
  return std::string(resolved.get());
}

FsResult<uint64_t> available_bytes(const UniqueFd& folder) {
  struct statvfs st{};
  if (::fstatvfs(folder.get(), &st) != 0) return last_error();
  const uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  const uint64_t blocks = st.f_bavail;
  // Saturates where the product would wrap: with 4096-byte blocks, 2^52 of them would be 2^64
  // bytes and give 0.
  if (block != 0 && blocks > UINT64_MAX / block) return UINT64_MAX;
  return blocks * block;
}

// Opens (creating when missing) a regular file with `access`; anything but a
// regular file at the name is refused.
static FsResult<UniqueFd> open_regular_at(const UniqueFd& folder, const std::string& name, int access) {
  // O_NONBLOCK keeps a FIFO from stalling the open. There is no O_TRUNC, so existing contents
  // survive.
  UniqueFd file = KORVELIN_TRY(open_at(folder, name, access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  // The kind is taken from the open handle, so it cannot differ from what the caller receives.
  if (KORVELIN_TRY(entry_of(file)).kind != EntryKind::regular) return std::unexpected(FsError::wrong_kind);
  return file;
}

FsResult<UniqueFd> open_lock_file_at(const UniqueFd& folder, const std::string& name) {
  return open_regular_at(folder, name, O_WRONLY);
}

FsResult<UniqueFd> open_folder_path(const std::string& path, FolderWalk walk, std::string_view private_root) {
  if (path.empty() || path[0] != '/') return std::unexpected(FsError::wrong_kind);
  auto folder = open_root_folder();
  size_t start = 1;
  std::string walked;
  // An error held in folder ends the loop and is returned as it is. The path "/" skips the loop
  // and gives the root handle.
  while (folder && start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    // Doubled slashes are skipped, while "." and ".." are refused by the calls below. For
    // "/data//app" with private root "/data/app", walked becomes "/data", which is not own, and
    // then "/data/app", which is.
    if (part.empty()) continue;
    walked += "/" + part;
    const bool own = is_at_or_below(walked, private_root);
    if (walk == FolderWalk::create) {
      KORVELIN_TRY(make_folder_at(*folder, part, own ? FolderAccess::owner_only : FolderAccess::umask));
    }
    folder = open_folder_at(*folder, part);
    if (folder && own && walk == FolderWalk::create) {
      // make_folder_at leaves an existing folder's mode alone, so one found open to others is
      // narrowed here, before the walk goes deeper.
      KORVELIN_TRY(make_owner_only(*folder));
    }
  }
  return folder;
}

FsResult<UniqueFd> open_read_write_at(const UniqueFd& folder, const std::string& name) {
  return open_regular_at(folder, name, O_RDWR);
}

FsStatus truncate_and_rewind(const UniqueFd& file) {
  if (retry_on_interrupt([&] { return ::ftruncate(file.get(), 0); }) != 0) return last_error();
  // Truncating does not move the position; without the seek the next write would land at the old
  // offset and leave zeros before it.
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return last_error();
  return {};
}

// The lock ends when the last handle on this open file closes, so the caller must keep the file
// open for as long as it needs the lock.
FsStatus try_lock_exclusive(const UniqueFd& file) {
  if (retry_on_interrupt([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return std::unexpected(errno == EWOULDBLOCK ? FsError::busy : FsError::failed);
  }
  return {};
}

// O_EXCL makes the existence check and the creation one step, so two creators cannot both succeed.
FsResult<UniqueFd> create_new_file_at(const UniqueFd& folder, const std::string& name) {
  return open_at(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
}

// The kind is not checked: a folder opens here too, so a caller that needs a regular file must ask
// entry_of.
FsResult<UniqueFd> open_for_reading_at(const UniqueFd& folder, const std::string& name) {
  return open_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// On an error the bytes already written stay in the file.
FsStatus write_all(const UniqueFd& file, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(FsError::failed);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// A count below the buffer size means end of file, not an error. For a 1000-byte file and a
// 4096-byte buffer, one read gives 1000, the next gives 0, and the answer is 1000.
FsResult<size_t> read_up_to(const UniqueFd& file, std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(file.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

namespace {

FsStatus sync_file_data(const UniqueFd& file) {
  if (retry_on_interrupt([&] { return ::fsync(file.get()); }) != 0) return last_error();
  return {};
}

std::atomic<SyncFunction> g_file_sync{&sync_file_data};

}  // namespace

FsStatus sync_file(const UniqueFd& file) { return g_file_sync.load()(file); }

// Starts writing data pages only and leaves metadata alone, so it never replaces sync_file.
void start_writeback(const UniqueFd& file, uint64_t offset, uint64_t length) noexcept {
  (void)::sync_file_range(file.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
}

FsStatus close_file(UniqueFd& file) {
  // Ownership is dropped first, so the destructor cannot close the number again after another
  // thread has been given it.
  const int fd = file.release();
  // Linux releases the descriptor even when close reports an error; never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

void close_in_background(UniqueFd file) noexcept {
  try {
    std::thread([held = std::move(file)]() mutable { held.reset(); }).detach();
  } catch (...) {
    // The thread could not start: the handle has closed here with its lambda.
  }
}

// Readers see either the old or the new file at the name, but the change survives a power cut only
// after sync_folder.
FsStatus rename_in_folder(const UniqueFd& folder, const std::string& from, const std::string& to) {
  if (!is_single_component(from) || !is_single_component(to)) return std::unexpected(FsError::wrong_kind);
  if (::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) != 0) return last_error();
  return {};
}

namespace {

FsStatus sync_folder_entries(const UniqueFd& folder) {
  // A path-only handle cannot be synced; open the folder itself for reading.
  const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  UniqueFd readable(fd);
  // Calls the plain flush and not the file hook, so a test that replaces file syncing leaves
  // folder syncing untouched.
  return sync_file_data(readable);
}

std::atomic<SyncFunction> g_folder_sync{&sync_folder_entries};

std::atomic<SyncFunction>& sync_hook(SyncTarget target) {
  return target == SyncTarget::file ? g_file_sync : g_folder_sync;
}

}  // namespace

FsStatus sync_folder(const UniqueFd& folder) { return g_folder_sync.load()(folder); }

// The exchange installs the new function and fetches the old one in one atomic step. Nested scopes
// must end in reverse order, or an earlier function is put back too soon.
ScopedSyncForTesting::ScopedSyncForTesting(SyncTarget target, SyncFunction sync)
    : target_(target), previous_(sync_hook(target).exchange(sync)) {}

ScopedSyncForTesting::~ScopedSyncForTesting() { sync_hook(target_).store(previous_); }

void remove_file_at(const UniqueFd& folder, const std::string& name) noexcept {
  // Without AT_REMOVEDIR this never removes a folder.
  if (is_single_component(name)) ::unlinkat(folder.get(), name.c_str(), 0);
}

// Each level uses up one of depth: with 0 the folder's files go, but a subfolder is called with
// -1, is left in place and makes the answer false.
bool remove_tree_at(int folder, const std::string& name, int depth) {
  if (!is_single_component(name) || depth < 0) return false;
  const int inner = retry_on_interrupt(
      [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (inner < 0) return false;
  const UniqueFd inner_fd(inner);
  bool all = true;
  // The names are collected before anything is removed, so deleting cannot disturb the listing.
  for (const std::string& entry : folder_entry_names(inner)) {
    struct stat st{};
    // A skipped entry that still exists makes the final folder removal fail, so the answer stays
    // honest.
    if (::fstatat(inner, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The removal stands before "&& all" so that it still runs after an earlier failure.
      all = remove_tree_at(inner, entry, depth - 1) && all;
    } else {
      all = ::unlinkat(inner, entry.c_str(), 0) == 0 && all;
    }
  }
  return all && ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied because a later change to the environment may invalidate the pointer from getenv.
  return std::string(value);
}

std::vector<std::string> folder_entry_names(int folder) {
  std::vector<std::string> names;
  // A listing of its own: readdir moves the position of the descriptor it reads.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the listing owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), &::closedir);
  if (!listing) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace korvelin::platform
