// The message of a failure for an error that the service reported in its envelope.
#pragma once

#include <string>
#include <string_view>

#include "common/redaction.h"

namespace api {

// `prefix` followed by the text that sanitizeAPIError makes of the raw "error" value, with the secrets of
// the run (the API key and the proxies' passwords, as the environment names them) taken out of that text.
std::string reportedErrorMessage(std::string_view prefix, std::string_view raw);

// The secrets of the run: the API key and the proxies' passwords, as the environment names them now.
common::Secrets runSecrets();

// `text`, which the service wrote (a field of its answer), with the secrets of the run taken out, for a line
// of the client's own that quotes it.
std::string withoutRunSecrets(std::string_view text);

}  // namespace api
