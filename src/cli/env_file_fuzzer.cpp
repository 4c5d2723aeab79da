// Fuzz target: whole environment files through the loader, against a line-by-line reading of the same bytes.
//
// The loader's setenv lands in this file's own setenv, which keeps the assignments of one input in a
// table: the process environment stays as it was, one input cannot leak into the next, and glibc's
// setenv, which keeps every value it was ever given, cannot grow without bound over millions of inputs.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cli/env_file.h"
#include "common/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::map<std::string, std::string>& assignments() {
  static std::map<std::string, std::string> table;
  return table;
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int replace) noexcept {
  // The loader hands over keys as the line parser made them, and always replaces.
  check(name[0] != '\0' && std::strchr(name, '=') == nullptr && replace == 1);
  assignments()[name] = value;
  return 0;
}

namespace {

// The variables the client reads, as main hands them to the loader.
constexpr std::string_view clientVariables[] = {
    "TORVELIN_API_KEY", "HTTPS_PROXY", "https_proxy",   "HTTP_PROXY",   "http_proxy",
    "NO_PROXY",         "no_proxy",    "SSL_CERT_FILE", "SSL_CERT_DIR",
};

bool isQuote(char c) { return c == '"' || c == '\''; }

// What a line's assignment must look like, whatever the line holds.
void checkAssignment(std::string_view line, const cli::EnvAssignment& assignment) {
  const auto [key, value] = assignment;
  check(!key.empty() && key.find('=') == std::string_view::npos && common::trimSpace(key) == key);
  check(key.front() != '#');
  check(value.empty() || (!isQuote(value.front()) && !isQuote(value.back())));
  // Both texts lie inside the line, the key before the value.
  check(key.data() >= line.data() && value.data() + value.size() <= line.data() + line.size());
  check(key.data() + key.size() <= value.data());
}

// How loading a file ends: the words of the error that stops it (none: success), and what it set.
struct Outcome {
  std::optional<std::string_view> errorWords;
  std::map<std::string, std::string> assignments;
};

// The file read the simple way: all of it at once, split at each line feed.
Outcome expectedOutcome(std::string_view file) {
  Outcome outcome;
  while (!file.empty()) {
    const std::size_t newline = file.find('\n');
    std::string_view line = file.substr(0, newline);
    file.remove_prefix(newline == std::string_view::npos ? file.size() : newline + 1);
    // The limit counts a carriage return before the line feed.
    if (line.size() > cli::maxEnvLineLength) return {"longa demais", std::move(outcome.assignments)};
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::optional<cli::EnvAssignment> assignment = cli::parseEnvLine(line);
    if (!assignment) continue;
    checkAssignment(line, *assignment);
    const auto [key, value] = *assignment;
    if (key == "OPENSSL_CONF" || key == "OPENSSL_CONF_INCLUDE" || key == "OPENSSL_MODULES" ||
        key == "OPENSSL_ENGINES") {
      return {"não pode ser definida no arquivo", std::move(outcome.assignments)};
    }
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
      return {"invalid argument", std::move(outcome.assignments)};
    }
    if (std::ranges::find(clientVariables, key) != std::end(clientVariables))
      outcome.assignments[std::string(key)] = std::string(value);
  }
  return outcome;
}

// The file the loader reads: in memory, rewritten for each input, named through /proc.
struct MemoryFile {
  int fd = ::memfd_create("env", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  check(file.fd >= 0);
  check(::ftruncate(file.fd, 0) == 0);
  check(::pwrite(file.fd, data, size, 0) == static_cast<ssize_t>(size));
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  assignments().clear();
  const common::Status loaded = cli::loadEnvFile(file.path.c_str(), clientVariables);
  const Outcome expected = expectedOutcome(bytes);
  check(loaded.has_value() == !expected.errorWords.has_value());
  if (expected.errorWords) check(loaded.error().message.find(*expected.errorWords) != std::string::npos);
  // The lines before the one that stopped the loading stay applied.
  check(assignments() == expected.assignments);
  return 0;
}
