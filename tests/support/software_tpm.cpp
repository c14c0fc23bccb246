/*
 * Runs swtpm as a child process whose state, socket and log live in the object's temporary folder.
 * start() spawns it and polls the socket until a connection succeeds, the child exits or 20
 * seconds pass; failures end up in failure_ instead of being thrown. A pid_ above zero means there
 * is a child that stop() must end and reap.
 */
#include "support/software_tpm.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvelin::testing {

namespace {

bool accepts_connections(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and the limit of one byte less than the array keep the path
  // null-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SoftwareTpm::SoftwareTpm() : socket_(folder_.join("tpm.sock")) { start(); }

// The body runs before the members are destroyed, so the emulator has ended by the time its folder
// is removed.
SoftwareTpm::~SoftwareTpm() { stop(); }

void SoftwareTpm::start() {
  if (pid_ > 0) return;
  failure_.clear();
  const std::string state = "dir=" + folder_.path();
  const std::string server = "type=unixio,path=" + socket_;
  const std::string control = "type=unixio,path=" + socket_ + ".ctrl";
  const std::string log = "file=" + folder_.join("swtpm.log");
  std::vector<std::string> args = {"swtpm",  "socket",  "--tpm2",    "--tpmstate", state, "--server", server,
                                   "--ctrl", control,   "--flags",   "not-need-init,startup-clear", "--log", log};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "swtpm", nullptr, nullptr, argv.data(), environ) != 0) {
    failure_ = "swtpm could not be started (is the swtpm package installed?)";
    return;
  }
  pid_ = pid;
  // Readiness is polled; the emulator is normally up within milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts_connections(socket_)) {
    int status = 0;
    // With WNOHANG this gives 0 while the child runs and its pid once it has exited. The child is
    // then reaped, so pid_ is cleared to keep stop() from signalling a number the system may
    // reuse.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "swtpm exited at start: " + folder_.read("swtpm.log");
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The child is still running here, so pid_ stays set for stop() to end it.
      failure_ = "swtpm did not open its socket";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void SoftwareTpm::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting for the exit keeps a following start() from meeting the old process on the same
    // socket and state.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string SoftwareTpm::tcti() const { return "swtpm:path=" + socket_; }

}  // namespace korvelin::testing
