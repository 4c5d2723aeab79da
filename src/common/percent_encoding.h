// Percent-encoding of bytes in URLs, and the query encoding of a parameter value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

// Whether `c` is one of URLs' unreserved characters (ASCII letters, digits and "-._~"), never escaped.
bool isUnreservedInUrl(char c);

// Appends "%" and the byte's two upper-case hexadecimal digits.
void appendPercentEscape(std::string& out, unsigned char byte);

// `bytes` with every byte for which `keep` is false written as "%XX"; a space becomes "+" when
// `spaceAsPlus` (and `keep` does not keep it).
std::string percentEncode(std::string_view bytes, bool (*keep)(char), bool spaceAsPlus = false);

// `text` with every "%XX" turned back into its byte; none when a "%" is not followed by two hexadecimal
// digits. Nothing else is read: a "+" stays a "+".
std::optional<std::string> percentDecode(std::string_view text);

// A value in query encoding: ASCII letters, digits and "-_.~" as they are, a space as "+", every other
// byte as "%XX" with upper-case hexadecimal digits.
std::string encodeQueryValue(std::string_view value);

}  // namespace common
