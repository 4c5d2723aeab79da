// The line that ends a failed run on standard error.
#pragma once

#include <string_view>

namespace cli {

// Writes "Erro: <message>" and a line feed, then `notice` and a line feed when it is not empty, to file
// descriptor `fd` in one writev (more only when the system takes part of it), without copying the message;
// a write that fails is given up.
void writeErrorLine(int fd, std::string_view message, std::string_view notice = {});

}  // namespace cli
