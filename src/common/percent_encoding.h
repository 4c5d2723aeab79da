// Percent-encoding of bytes in URLs, and the query encoding of a parameter value.
#pragma once

#include <string>
#include <string_view>

// Whether `c` is one of URLs' unreserved characters (ASCII letters, digits and "-._~"), never escaped.
bool isUnreservedInUrl(char c);

// Appends "%" and the byte's two upper-case hexadecimal digits.
void appendPercentEscape(std::string& out, unsigned char byte);

// A value in query encoding: ASCII letters, digits and "-_.~" as they are, a space as "+", every other
// byte as "%XX" with upper-case hexadecimal digits.
std::string encodeQueryValue(std::string_view value);
