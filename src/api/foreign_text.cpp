// Taking the run's secrets out of a peer's text, JSON escapes read.
#include "api/foreign_text.h"

#include <cstdint>

#include "common/hex.h"
#include "common/text.h"
#include "http/proxy_secrets.h"

namespace api {

namespace {

// The value of the four hexadecimal digits at `pos`; -1 when they are not there.
std::int32_t hexUnit(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  std::int32_t unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const int digit = common::hexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The content of a string literal with its JSON escapes read; what is no JSON escape stays as it stands,
// and a surrogate without its partner becomes U+FFFD.
std::string unescaped(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size();) {
    const char c = content[i];
    if (c != '\\' || i + 1 == content.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char escaped = content[i + 1];
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const std::size_t which = simple.find(escaped); which != std::string_view::npos) {
      out.push_back(meant[which]);
      i += 2;
      continue;
    }
    const std::int32_t unit = escaped == 'u' ? hexUnit(content, i + 2) : -1;
    if (unit < 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    i += 6;
    auto codePoint = static_cast<char32_t>(unit);
    if (codePoint >= 0xD800 && codePoint < 0xDC00) {
      const std::int32_t low = content.substr(i).starts_with("\\u") ? hexUnit(content, i + 2) : -1;
      if (low >= 0xDC00 && low < 0xE000) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        i += 6;
      } else {
        codePoint = 0xFFFD;
      }
    } else if (codePoint >= 0xDC00 && codePoint < 0xE000) {
      codePoint = 0xFFFD;
    }
    common::appendUtf8(out, codePoint);
  }
  return out;
}

// `content` as the inside of a JSON string: the quote, the backslash and control characters escaped,
// everything else as it is.
void appendEscaped(std::string& out, std::string_view content) {
  for (const char c : content) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out.append("\\u00");
      common::appendHex(out, static_cast<unsigned char>(c), 2);
    } else {
      out.push_back(c);
    }
  }
}

// The JSON strings of `text` whose escapes hide a secret, written anew with it taken out. The strings are
// found leniently, as they would read in any text: from a double quote to the next one that no backslash
// escapes.
void redactEscapedStrings(std::string& text, const common::Secrets& secrets, std::size_t from) {
  if (text.find('\\', from) == std::string::npos) return;
  std::string redacted;
  std::size_t copied = 0;
  for (std::size_t open = text.find('"', from); open != std::string::npos;) {
    std::size_t close = open + 1;
    bool escapes = false;
    while (close < text.size() && text[close] != '"') {
      escapes = escapes || text[close] == '\\';
      close += text[close] == '\\' ? 2 : 1;
    }
    if (close >= text.size()) break;
    if (escapes) {
      std::string content = unescaped(std::string_view(text).substr(open + 1, close - open - 1));
      if (common::holdsSecret(content, secrets)) {
        common::redactSecrets(content, secrets);
        redacted.append(text, copied, open + 1 - copied);
        appendEscaped(redacted, content);
        copied = close;
      }
    }
    open = text.find('"', close + 1);
  }
  if (copied == 0) return;
  redacted.append(text, copied);
  text = std::move(redacted);
}

}  // namespace

common::Secrets serviceSecrets(std::string_view key, const http::Settings& settings) {
  common::Secrets secrets;
  common::addSecret(secrets, key);
  http::addProxySecrets(secrets, settings);
  return secrets;
}

void redactForeignText(std::string& text, const common::Secrets& secrets, std::size_t from) {
  redactEscapedStrings(text, secrets, from);
  common::redactSecrets(text, secrets, from);
}

}  // namespace api
