#include "platform/machine_identity.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace korvelin::platform {

namespace {
constexpr size_t kMaxMachineIdFile = 4096;
}  // namespace

std::optional<std::string> read_machine_id_file(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxMachineIdFile + 1, '\0');
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok || done > kMaxMachineIdFile) return std::nullopt;
  text.resize(done);
  return text;
}

std::vector<std::string> read_machine_id_texts() {
  std::vector<std::string> texts;
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (auto text = read_machine_id_file(path)) texts.push_back(std::move(*text));
  }
  return texts;
}

std::optional<uint32_t> root_volume_serial() {
  struct statfs info {};
  if (::statfs("/", &info) != 0) return std::nullopt;
  int parts[2] = {};
  static_assert(sizeof(info.f_fsid) == sizeof(parts));
  std::memcpy(parts, &info.f_fsid, sizeof(parts));
  return static_cast<uint32_t>(parts[0]) ^ static_cast<uint32_t>(parts[1]);
}

}  // namespace korvelin::platform
