// The words for a file that is no regular file, in the messages that refuse to read it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace common {

// What a file of `mode` is when it is no regular file: "um pipe nomeado", "um socket", "um dispositivo",
// "um diretório" or "um arquivo especial".
std::string_view fileKindOf(mode_t mode);

// "é <kind>, não um arquivo comum": why a path that is `kind` (in fileKindOf's words) is not read.
std::string notRegularFile(std::string_view kind);

}  // namespace common
