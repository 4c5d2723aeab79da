// The service's reported error as the run shows it: its text, without the run's secrets, after our prefix.
#include "api/reported_error.h"

#include "api/api_error.h"
#include "api/foreign_text.h"
#include "api/service_request.h"
#include "http/settings.h"

namespace api {

std::string reportedErrorMessage(std::string_view prefix, std::string_view raw) {
  std::string text = sanitizeAPIError(raw);
  // The key was read for the request that this answer came to; a blank one sent nothing.
  const common::Result<std::string> key = readAPIKey();
  redactForeignText(text, serviceSecrets(key ? std::string_view(*key) : std::string_view(), http::readSettings()));
  std::string message;
  message.reserve(prefix.size() + text.size());
  message.append(prefix).append(text);
  return message;
}

}  // namespace api
