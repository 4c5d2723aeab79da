// Loading of the optional ".env" file into the process environment.
#include "cli/env_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

// The system's reason for errno, starting in lower case: "permission denied".
std::string systemReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = asciiLower(reason[0]);
  return reason;
}

Error systemError(std::string_view operation, const char* path, int err) {
  return makeError(std::string(operation) + " " + path + ": " + systemReason(err));
}

std::string_view stripQuotes(std::string_view value) {
  const auto isQuote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
  while (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
  return value;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() { ::close(fd_); }

 private:
  int fd_;
};

Status applyEnvLine(std::string_view line) {
  const std::optional<EnvAssignment> assignment = parseEnvLine(line);
  if (!assignment) return {};
  const auto [key, value] = *assignment;
  // setenv would silently cut the text at a zero byte, so refuse it here.
  if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return fail("setenv: invalid argument");
  }
  if (::setenv(std::string(key).c_str(), std::string(value).c_str(), 1) != 0) {
    return fail("setenv: " + systemReason(errno));
  }
  return {};
}

}  // namespace

std::optional<EnvAssignment> parseEnvLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = trimSpace(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  return EnvAssignment{key, stripQuotes(trimSpace(line.substr(equals + 1)))};
}

Status loadEnvFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(systemError("open", path, errno));
  }
  FileCloser closer(fd);

  std::string line;
  std::size_t lineNumber = 1;
  char buffer[16384];
  const auto finishLine = [&]() -> Status {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Status applied = applyEnvLine(line);
    line.clear();
    ++lineNumber;
    return applied;
  };
  const auto tooLong = [&] {
    return fail("read " + std::string(path) + ": linha " + std::to_string(lineNumber) + " longa demais (máximo de " +
                std::to_string(maxEnvLineLength) + " bytes)");
  };

  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read", path, errno));
    }
    if (got == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (line.size() + piece.size() > maxEnvLineLength) return tooLong();
      line.append(piece);
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      if (Status applied = finishLine(); !applied) return applied.takeError();
    }
  }
  if (!line.empty()) return finishLine();
  return {};
}
