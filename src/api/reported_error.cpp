// The service's reported error as the run shows it: its text, without the run's secrets, after our prefix.
#include "api/reported_error.h"

#include "api/api_error.h"
#include "api/foreign_text.h"
#include "api/service_request.h"
#include "http/settings.h"

namespace api {

common::Secrets runSecrets() {
  // The key was read for the request that the answer came to; a blank one sent nothing.
  const common::Result<std::string> key = readAPIKey();
  return serviceSecrets(key ? std::string_view(*key) : std::string_view(), http::readSettings());
}

std::string withoutRunSecrets(std::string_view text) {
  std::string copy(text);
  redactForeignText(copy, runSecrets());
  return copy;
}

// The message is made in one buffer of its size, as sanitizeAPIError makes it: an error of tens of
// megabytes costs its size once beside the raw value, unless a secret must go out of it.
std::string reportedErrorMessage(std::string_view prefix, std::string_view raw) {
  std::string message = sanitizeAPIError(raw, prefix);
  redactForeignText(message, runSecrets(), prefix.size());
  return message;
}

}  // namespace api
