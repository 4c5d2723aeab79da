// Makes sure that what a run printed on a stream reached it.
#pragma once

#include <cstdio>

#include "common/error.h"

namespace common {

// Flushes `stream`; fails with "falha ao escrever a saída" and the system's reason when that or an
// earlier write to it failed.
Status flushOutput(std::FILE* stream);

}  // namespace common
