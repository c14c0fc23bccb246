/*
 * Fills a buffer from OpenSSL's generator, or from getrandom when that reports failure.
 */
#include "core/random.h"

#include <cerrno>

#include <openssl/rand.h>
#include <sys/random.h>

namespace korvelin {

bool fill_random(std::span<uint8_t> out) {
  if (out.empty()) return true;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return true;
  // Fall back on the kernel's generator directly.
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // getrandom may deliver fewer bytes than asked, so the next call continues after them.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace korvelin
