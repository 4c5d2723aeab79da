// Loading of the optional ".env" file into the process environment.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"

// Longest line, in bytes without its line feed, that the environment file may hold.
inline constexpr std::size_t maxEnvLineLength = 65535;

// Sets every KEY=value assignment of the file at `path` in the process environment, replacing
// values already set. A missing file is not an error.
Status loadEnvFile(const char* path);

// Applies one line of the file (without its line feed); fails only when the environment refuses it.
Status applyEnvLine(std::string_view line);
