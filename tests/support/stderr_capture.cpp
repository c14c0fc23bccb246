/*
 * Puts an unlinked temporary file in place of descriptor 2 and restores the saved one at the end,
 * so writes that bypass stdio are captured too.
 */
#include "support/stderr_capture.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace korvelin::testing {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  char name[] = "/tmp/korvelin-stderr-XXXXXX";
  capture_fd_ = ::mkostemp(name, O_CLOEXEC);
  if (capture_fd_ < 0) std::abort();
  ::unlink(name);
  saved_fd_ = ::dup(STDERR_FILENO);
  ::dup2(capture_fd_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_fd_, STDERR_FILENO);
  ::close(saved_fd_);
  ::close(capture_fd_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    // The duplicated descriptors share one file offset. pread leaves it alone, so reading does not
    // move the place where the next write to stderr lands.
    ssize_t n = ::pread(capture_fd_, buf, sizeof buf, offset);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace korvelin::testing
