// Keeping secrets (an API key, a proxy password) out of the texts that others write and the run shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// What stands in a text for a secret taken out of it.
inline constexpr std::string_view redactedMark = "***";

// The secrets of a run, each in every form that a peer's text may show it in.
struct Secrets {
  std::vector<std::string> forms;  // none empty, no two alike
};

// Adds `form` as it is, unless it is empty or known already.
void addSecretForm(Secrets& secrets, std::string_view form);

// Adds `secret` as it is, percent-encoded as a URL would carry it, and percent-decoded when it holds escapes.
void addSecret(Secrets& secrets, std::string_view secret);

// Whether a form of the secrets stands anywhere in `text`.
bool holdsSecret(std::string_view text, const Secrets& secrets);

// Replaces each stretch of `text` from `from` on covered by forms of the secrets (overlapping ones make one
// stretch) by "***". Meant for someone else's text only: what comes before `from` may be the client's own
// words. A text without any form is left as it is, not copied: it may be as large as an answer's body.
void redactSecrets(std::string& text, const Secrets& secrets, std::size_t from = 0);

// `text` with the secrets taken out, as redactSecrets does.
std::string redactedCopy(std::string_view text, const Secrets& secrets);

}  // namespace common
