// Keeping secrets (an API key, a proxy password) out of the texts that reach the user.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

// What stands in a text for a secret taken out of it.
inline constexpr std::string_view redactedMark = "***";

// Replaces every occurrence of `secret` in `text` by "***"; an empty secret changes nothing. A text without
// the secret is left as it is, not copied: it may be as large as an answer's body.
void redactSecret(std::string& text, std::string_view secret);

// `error` with `secret` taken out of its message and its notice lines.
Error redactSecret(Error error, std::string_view secret);

}  // namespace common
