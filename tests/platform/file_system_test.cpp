#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace korvelin {
namespace {

// A call interrupted by a signal is made again until it answers otherwise;
// success and every other failure are answered at once, with their errno.
TEST(FileLayer, InterruptedCallsAreMadeAgainAndNothingElseIs) {
  struct Case {
    std::vector<std::pair<int, int>> answers;  // each call's result and errno
    int result;
    int error;
    std::size_t calls;
  };
  const Case cases[] = {
      {{{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
      {{{-1, EINTR}, {-1, ENOSPC}, {0, 0}}, -1, ENOSPC, 2},
      {{{-1, EIO}, {0, 0}}, -1, EIO, 1},
      {{{7, 0}}, 7, 0, 1},
  };
  for (const Case& c : cases) {
    std::size_t calls = 0;
    errno = 0;
    const int result = platform::retry_on_interrupt([&] {
      const auto [value, error] = c.answers[calls++];
      errno = error;
      return value;
    });
    EXPECT_EQ(result, c.result);
    if (c.result == -1) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace korvelin
