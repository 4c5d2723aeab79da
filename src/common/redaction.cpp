// Replacing the forms of a run's secrets by a mark wherever they stand in someone else's text.
#include "common/redaction.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/percent_encoding.h"

namespace common {

void addSecretForm(Secrets& secrets, std::string_view form) {
  if (form.empty() || std::ranges::find(secrets.forms, form) != secrets.forms.end()) return;
  secrets.forms.emplace_back(form);
}

void addSecret(Secrets& secrets, std::string_view secret) {
  addSecretForm(secrets, secret);
  addSecretForm(secrets, percentEncode(secret, isUnreservedInUrl));
  if (const std::optional<std::string> decoded = percentDecode(secret)) addSecretForm(secrets, *decoded);
}

bool holdsSecret(std::string_view text, const Secrets& secrets) {
  return std::ranges::any_of(secrets.forms,
                             [text](const std::string& form) { return text.find(form) != std::string_view::npos; });
}

void redactSecrets(std::string& text, const Secrets& secrets, std::size_t from) {
  const std::vector<std::string>& forms = secrets.forms;
  // Where each form next stands, from the point reached so far.
  std::vector<std::size_t> next(forms.size());
  bool any = false;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    next[i] = text.find(forms[i], from);
    any = any || next[i] != std::string::npos;
  }
  if (!any) return;
  std::string redacted;
  redacted.reserve(text.size());
  std::size_t copied = 0;
  for (;;) {
    const std::size_t start = *std::ranges::min_element(next);
    if (start == std::string::npos) break;
    // The stretch grows while another occurrence begins inside it.
    std::size_t end = start;
    for (bool grown = true; grown;) {
      grown = false;
      for (std::size_t i = 0; i < forms.size(); ++i) {
        while (next[i] != std::string::npos && next[i] <= end && (next[i] < end || next[i] == start)) {
          if (next[i] + forms[i].size() > end) {
            end = next[i] + forms[i].size();
            grown = true;
          }
          next[i] = text.find(forms[i], next[i] + 1);
        }
      }
    }
    redacted.append(text, copied, start - copied).append(redactedMark);
    copied = end;
  }
  redacted.append(text, copied);
  text = std::move(redacted);
}

std::string redactedCopy(std::string_view text, const Secrets& secrets) {
  std::string copy(text);
  redactSecrets(copy, secrets);
  return copy;
}

}  // namespace common
