// JSON tokens on output: strings with their escapes, and integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

// Appends `text` as a JSON string: quotes, escapes, and \ufffd for each byte that is not UTF-8.
void appendString(std::string& out, std::string_view text);

// Appends `value` in decimal.
void appendInteger(std::string& out, std::int64_t value);

}  // namespace json
