// Fuzz target: the environment file's line handling, on each line of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/env_file.h"
#include "common/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

    const auto assignment = cli::parseEnvLine(line);
    if (!assignment) continue;
    const auto [key, value] = *assignment;
    check(!key.empty() && key.find('=') == std::string_view::npos && common::trimSpace(key) == key);
    check(key.front() != '#');
    check(value.empty() || (!isQuote(value.front()) && !isQuote(value.back())));
    // Both texts lie inside the line, the key before the value.
    check(key.data() >= line.data() && value.data() + value.size() <= line.data() + line.size());
    check(key.data() + key.size() <= value.data());
  }
  return 0;
}
