// Replacing a secret by a mark wherever it stands in a text.
#include "common/redaction.h"

#include <utility>

namespace common {

void redactSecret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  std::size_t found = text.find(secret);
  if (found == std::string::npos) return;
  std::string redacted;
  redacted.reserve(text.size());
  std::size_t from = 0;
  for (; found != std::string::npos; found = text.find(secret, from)) {
    redacted.append(text, from, found - from).append(redactedMark);
    from = found + secret.size();
  }
  redacted.append(text, from);
  text = std::move(redacted);
}

Error redactSecret(Error error, std::string_view secret) {
  redactSecret(error.message, secret);
  redactSecret(error.notice, secret);
  return error;
}

}  // namespace common
