// The system's text for an error number, as the front end passes it on.
#include "common/system_reason.h"

#include <cstring>

#include "common/text.h"

namespace common {

std::string systemReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = asciiLower(reason[0]);
  return reason;
}

}  // namespace common
