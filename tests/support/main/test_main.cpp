// The main of every test program: the tests, then the end of the task
// runtime. Tasks that a test left running (a command of a window that has
// gone, a stream being stopped) are stopped and joined before the process's
// exit handlers free what they may still use.

#include <gtest/gtest.h>

#include "core/task_runtime.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  korvelin::task_runtime().shutdown();
  return result;
}
