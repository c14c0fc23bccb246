#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::platform {

// An owned file descriptor, closed when the object goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Coarse outcomes of the file layer; the system's own error numbers and texts
// never leave it.
enum class FsError {
  not_found,       // nothing at that name
  already_exists,  // something is already at that name
  is_link,         // a symbolic link where it must not be
  wrong_kind,      // not the kind of entry the call needs
  busy,            // held by someone else
  failed,          // any other failure
};

template <typename T>
using FsResult = std::expected<T, FsError>;
using FsStatus = FsResult<void>;

enum class EntryKind { directory, regular, symlink, other };

struct EntryInfo {
  EntryKind kind = EntryKind::other;
  uint64_t size = 0;
};

// Calls `call` again for as long as it fails with EINTR: a signal that
// arrives during a flush, a lock or an open is no failure of the call
// (network and FUSE file systems report them). Answers the last result.
template <typename Call>
auto retry_on_interrupt(Call&& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Every descriptor below is opened close-on-exec. `name` is always a single
// component (no "/" and no NUL byte); anything else fails with wrong_kind.

// The file-system root, opened as a path-only folder handle.
FsResult<UniqueFd> open_root_folder();

// What is at `name` inside `folder`, without following a link at that name.
FsResult<EntryInfo> entry_at(const UniqueFd& folder, const std::string& name);

enum class FolderAccess {
  umask,       // the mode the umask leaves of 0777
  owner_only,  // 0700, whatever the umask
};

// Creates one folder; one that already exists (a concurrent creator) is no failure.
FsStatus make_folder_at(const UniqueFd& folder, const std::string& name, FolderAccess access = FolderAccess::umask);

// Takes every right of group and others from a folder (any handle of it,
// path-only ones included) that belongs to this user; another user's folder
// is left as it is.
FsStatus make_owner_only(const UniqueFd& folder);

// Whether `path` is `root` or lies below it; both absolute, without "." or
// ".." components and trailing slashes. An empty root holds nothing.
bool is_at_or_below(std::string_view path, std::string_view root);

enum class FolderWalk { existing, create };

// Opens an absolute folder path walked from the root, refusing a link at any
// component; with `create`, missing folders are made on the way. Folders at
// or below `private_root` are the launcher's own: made owner-only when the
// walk creates them, and made so when it finds them open to others.
FsResult<UniqueFd> open_folder_path(const std::string& path, FolderWalk walk, std::string_view private_root = {});

// Opens a folder as a path-only handle, refusing a link at that name.
FsResult<UniqueFd> open_folder_at(const UniqueFd& folder, const std::string& name);

// A second handle on the same open file.
FsResult<UniqueFd> duplicate_handle(const UniqueFd& handle);

// What the handle refers to.
FsResult<EntryInfo> entry_of(const UniqueFd& handle);

// The absolute path of an open file or folder after all links.
FsResult<std::string> final_path(const UniqueFd& handle);

// The absolute path after all links of an existing path.
FsResult<std::string> resolve_path(const std::string& path);

// Bytes the calling user may still write on the file system holding `folder`.
FsResult<uint64_t> available_bytes(const UniqueFd& folder);

// Opens (creating when missing) a lock file for writing, never following a
// link, never blocking on a FIFO; anything but a regular file is refused.
FsResult<UniqueFd> open_lock_file_at(const UniqueFd& folder, const std::string& name);

// Opens (creating when missing) a regular file for reading and writing
// without truncating it, never following a link at the name.
FsResult<UniqueFd> open_read_write_at(const UniqueFd& folder, const std::string& name);

// Empties an open file and moves its position back to the start.
FsStatus truncate_and_rewind(const UniqueFd& file);

// An exclusive flock that never waits; busy when anyone else holds it, this
// process included (the lock belongs to the open file).
FsStatus try_lock_exclusive(const UniqueFd& file);

// Creates a new file for writing (owner read and write only), failing when
// anything exists at the name.
FsResult<UniqueFd> create_new_file_at(const UniqueFd& folder, const std::string& name);

// Opens an existing entry for reading without following a link at the name
// (is_link) and without blocking on a FIFO or device.
FsResult<UniqueFd> open_for_reading_at(const UniqueFd& folder, const std::string& name);

FsStatus write_all(const UniqueFd& file, std::span<const uint8_t> bytes);

// Reads until the buffer is full or the file ends; answers the bytes read.
FsResult<size_t> read_up_to(const UniqueFd& file, std::span<uint8_t> buffer);

FsStatus sync_file(const UniqueFd& file);

// Asks the system to start writing the file's bytes in [offset, offset +
// length) to the disk, without waiting for it; a later sync_file then has
// less to wait for. Only a hint: nothing is reported.
void start_writeback(const UniqueFd& file, uint64_t offset, uint64_t length) noexcept;

// Closes the file and reports whether the close itself failed.
FsStatus close_file(UniqueFd& file);

// Closes the handle on a thread of its own (here when none can be started).
// For the last handle on a file that has been replaced: its pages and blocks
// are then given back without holding up the caller.
void close_in_background(UniqueFd file) noexcept;

// Renames within one folder, replacing what is at `to`.
FsStatus rename_in_folder(const UniqueFd& folder, const std::string& from, const std::string& to);

// Flushes the folder's entries (a rename inside it) to the disk.
FsStatus sync_folder(const UniqueFd& folder);

// What sync_file or sync_folder does. Tests replace it for the life of the
// scope object to see how a failing flush is answered.
using SyncFunction = FsStatus (*)(const UniqueFd& handle);
enum class SyncTarget { file, folder };
class ScopedSyncForTesting {
 public:
  ScopedSyncForTesting(SyncTarget target, SyncFunction sync);
  ~ScopedSyncForTesting();
  ScopedSyncForTesting(const ScopedSyncForTesting&) = delete;
  ScopedSyncForTesting& operator=(const ScopedSyncForTesting&) = delete;

 private:
  SyncTarget target_;
  SyncFunction previous_;
};

class ScopedFolderSyncForTesting : public ScopedSyncForTesting {
 public:
  explicit ScopedFolderSyncForTesting(SyncFunction sync) : ScopedSyncForTesting(SyncTarget::folder, sync) {}
};

// Removes a file; failures are ignored.
void remove_file_at(const UniqueFd& folder, const std::string& name) noexcept;

// Removes the folder `name` inside `folder` with everything in it, never
// following a link: a link inside goes as a name, its target stays. Folders
// nested more than `depth` levels below it are left, and so is the folder.
// Answers whether everything went.
bool remove_tree_at(int folder, const std::string& name, int depth);

// The names in the folder behind the descriptor, but "." and "..", read
// without moving the descriptor's own listing position; empty when it cannot
// be read.
std::vector<std::string> folder_entry_names(int folder);

// The value of an environment variable; nullopt when unset.
std::optional<std::string> environment_value(const char* name);

}  // namespace korvelin::platform
