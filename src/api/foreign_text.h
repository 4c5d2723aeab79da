// Someone else's text made fit to stand beside the client's own words: the run's secrets taken out of it.
#pragma once

#include <string>
#include <string_view>

#include "common/redaction.h"
#include "http/settings.h"

namespace api {

// The secrets of a request to the service: the API key `key` and the passwords of the proxies in `settings`.
common::Secrets serviceSecrets(std::string_view key, const http::Settings& settings);

// Takes the secrets out of `text` from `from` on, which a peer wrote (an answer's body, an error the service
// reports): wherever their forms stand, and inside each JSON string whose escapes ("\u005F") hide one, which
// is then written anew with the secret as "***". What comes before `from` (the client's own words) stays. A
// text without a secret is left as it is, not copied.
void redactForeignText(std::string& text, const common::Secrets& secrets, std::size_t from = 0);

}  // namespace api
