// The system's text for an error number, as the front end passes it on.
#pragma once

#include <string>

namespace common {

// strerror's text for `err`, starting in lower case: "permission denied".
std::string systemReason(int err);

}  // namespace common
