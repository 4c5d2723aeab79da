// What std::terminate writes before it ends the run, without the C++ runtime's demangler.
#include "cli/terminate_line.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "common/write_all.h"

namespace cli {

namespace {

void writeText(std::string_view text) noexcept { common::writeAll(STDERR_FILENO, {&text, 1}); }

[[noreturn]] void writeLineThenAbort() noexcept {
  if (const std::exception_ptr active = std::current_exception()) {
    writeText("terminate called after throwing an exception\n");
    try {
      std::rethrow_exception(active);
    } catch (const std::exception& exception) {
      if (const char* what = exception.what(); what != nullptr) {
        writeText("  what():  ");
        writeText(std::string_view(what, std::strlen(what)));
        writeText("\n");
      }
    } catch (...) {
    }
  } else {
    writeText("terminate called without an active exception\n");
  }
  std::abort();
}

}  // namespace

void writeLineOnTerminate() { std::set_terminate(writeLineThenAbort); }

}  // namespace cli
