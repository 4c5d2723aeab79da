// Loading of the optional ".env" file into the process environment.
#include "cli/env_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "common/file_descriptor.h"
#include "common/file_kind.h"
#include "common/system_reason.h"
#include "common/text.h"

namespace cli {

namespace {

// Variables that make OpenSSL load a configuration file, and through it or directly shared objects,
// when libcurl starts it. A file that came with a downloaded tree must not choose them.
constexpr std::string_view opensslLoadingVariables[] = {
    "OPENSSL_CONF",
    "OPENSSL_CONF_INCLUDE",
    "OPENSSL_MODULES",
    "OPENSSL_ENGINES",
};

common::Error systemError(std::string_view operation, const char* path, int err) {
  return common::makeError(std::string(operation) + " " + path + ": " + common::systemReason(err));
}

std::string_view stripQuotes(std::string_view value) { return common::trimBytes(value, "\"'"); }

// What kind of file other than a regular one `st` describes, when reading it could block; empty
// otherwise. Character devices that are not terminals (/dev/null) are read without blocking instead, and
// the one that would wait is named for what it is: a terminal, not a mere device.
std::string_view blockingKind(const struct stat& st, int fd) {
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return common::fileKindOf(st.st_mode);
  if (S_ISCHR(st.st_mode) && ::isatty(fd) == 1) return "um terminal";
  return {};
}

common::Error notRegularError(const char* path, std::string_view kind) {
  return common::makeError("open " + std::string(path) + ": " + common::notRegularFile(kind));
}

common::Error tooLargeError(const char* path) {
  return common::makeError("read " + std::string(path) + ": arquivo grande demais (máximo de " +
                           std::to_string(maxEnvFileSize) + " bytes)");
}

// Opens `path` for reading without ever waiting for a writer, a peer or a terminal; none when the file
// does not exist.
common::Result<std::optional<common::FileDescriptor>> openEnvFile(const char* path) {
  common::FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const int fd = file.get();
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    // A socket cannot be opened at all; say what it is instead of "no such device or address".
    struct stat st {};
    if (err == ENXIO && ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
      return common::fail(notRegularError(path, common::fileKindOf(st.st_mode)));
    }
    return common::fail(systemError("open", path, err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return common::fail(systemError("fstat", path, errno));
  if (const std::string_view kind = blockingKind(st, fd); !kind.empty())
    return common::fail(notRegularError(path, kind));
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > maxEnvFileSize) {
    return common::fail(tooLargeError(path));
  }
  // The descriptor stays non-blocking: a file that looks regular but whose read waits (/proc/kmsg) is refused
  // at its first read instead of holding the run.
  return std::optional<common::FileDescriptor>(std::move(file));
}

common::Status applyEnvLine(const char* path, std::size_t lineNumber, std::string_view line,
                            std::span<const std::string_view> clientVariables) {
  const std::optional<EnvAssignment> assignment = parseEnvLine(line);
  if (!assignment) return {};
  const auto [key, value] = *assignment;
  if (std::ranges::find(opensslLoadingVariables, key) != std::end(opensslLoadingVariables)) {
    return common::fail(
        std::string(path) + ": linha " + std::to_string(lineNumber) + ": " + std::string(key) +
        " não pode ser definida no arquivo, só no ambiente (faz o OpenSSL carregar código ou configuração)");
  }
  // setenv would silently cut the text at a zero byte, so refuse it here.
  if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return common::fail("setenv: invalid argument");
  }
  // Other assignments are settings of the folder's other tools, or inputs of libraries in this process
  // (GCONV_PATH, ICU_DATA, TZ, ...) that a file from the folder must not choose: skipped.
  if (std::ranges::find(clientVariables, key) == clientVariables.end()) return {};
  if (::setenv(std::string(key).c_str(), std::string(value).c_str(), 1) != 0) {
    return common::fail("setenv: " + common::systemReason(errno));
  }
  return {};
}

}  // namespace

std::optional<EnvAssignment> parseEnvLine(std::string_view line) {
  line = common::trimSpace(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = common::trimSpace(line.substr(0, equals));
  if (key.empty()) return std::nullopt;
  return EnvAssignment{key, stripQuotes(common::trimSpace(line.substr(equals + 1)))};
}

common::Status loadEnvFile(const char* path, std::span<const std::string_view> clientVariables) {
  common::Result<std::optional<common::FileDescriptor>> opened = openEnvFile(path);
  if (!opened) return opened.takeError();
  if (!opened->has_value()) return {};
  const int fd = (*opened)->get();

  std::string line;
  std::size_t lineNumber = 1;
  char buffer[16384];
  const auto finishLine = [&]() -> common::Status {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    common::Status applied = applyEnvLine(path, lineNumber, line, clientVariables);
    line.clear();
    ++lineNumber;
    return applied;
  };
  const auto tooLong = [&] {
    return common::fail("read " + std::string(path) + ": linha " + std::to_string(lineNumber) +
                        " longa demais (máximo de " + std::to_string(maxEnvLineLength) + " bytes)");
  };

  std::size_t fileSize = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return common::fail("read " + std::string(path) + ": a leitura teria de esperar, não é um arquivo comum");
      }
      return common::fail(systemError("read", path, errno));
    }
    if (got == 0) break;
    // A file that grows while it is read, or a device without end, stops at the same bound.
    fileSize += static_cast<std::size_t>(got);
    if (fileSize > maxEnvFileSize) return common::fail(tooLargeError(path));
    std::string_view chunk(buffer, static_cast<std::size_t>(got));
    while (!chunk.empty()) {
      const std::size_t newline = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, newline);
      if (line.size() + piece.size() > maxEnvLineLength) return tooLong();
      line.append(piece);
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      if (common::Status applied = finishLine(); !applied) return applied.takeError();
    }
  }
  if (!line.empty()) return finishLine();
  return {};
}

}  // namespace cli
