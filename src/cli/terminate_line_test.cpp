// Tests for the line std::terminate writes before it aborts.
#include "cli/terminate_line.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace cli {

namespace {

[[noreturn]] void terminateWhileHandling(auto thrown) {
  writeLineOnTerminate();
  try {
    throw thrown;
  } catch (...) {
    std::terminate();
  }
}

TEST(WriteLineOnTerminateDeathTest, NamesWhatThenAborts) {
  EXPECT_DEATH(terminateWhileHandling(std::out_of_range("basic_string::substr")),
               "^terminate called after throwing an exception\n  what\\(\\):  basic_string::substr\n$");
  EXPECT_DEATH(terminateWhileHandling(7), "^terminate called after throwing an exception\n$");
  EXPECT_DEATH(
      {
        writeLineOnTerminate();
        std::terminate();
      },
      "^terminate called without an active exception\n$");
}

}  // namespace

}  // namespace cli
