// Fuzz target: one line of the environment file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/env_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)applyEnvLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
