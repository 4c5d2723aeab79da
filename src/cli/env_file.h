// Loading of the optional ".env" file into the process environment.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"

namespace cli {

// Longest line, in bytes without its line feed, that the environment file may hold.
inline constexpr std::size_t maxEnvLineLength = 65535;

// Largest environment file, in bytes: far above any real one, so that start-up never reads for long.
inline constexpr std::size_t maxEnvFileSize = std::size_t{1} << 20;

// Sets the KEY=value assignments of the file at `path` that name, byte for byte, one of `clientVariables`
// (the variables the client reads) in the process environment, replacing values already set, and skips
// the others: each library in the process reads variables of its own (iconv's GCONV_PATH, ICU_DATA, TZ,
// the resolver's LOCALDOMAIN, ...) that a file from a downloaded folder must not choose. A missing file is
// not an error; a pipe, socket or terminal, which could block the read, is, and so are a file whose read
// would wait (/proc/kmsg), one past maxEnvFileSize, and a line that sets one of the variables that make
// OpenSSL load code.
common::Status loadEnvFile(const char* path, std::span<const std::string_view> clientVariables);

struct EnvAssignment {
  std::string_view key;
  std::string_view value;
};

// The assignment that one line of the file (without its line feed) makes, if any: blank lines,
// comments, lines without "=" and lines with an empty key make none.
std::optional<EnvAssignment> parseEnvLine(std::string_view line);

}  // namespace cli
