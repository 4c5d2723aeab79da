// The short text shown for an error that the service reports in its envelope.
#pragma once

#include <string>
#include <string_view>

namespace api {

// Turns the raw "error" value of an envelope into a text after `prefix`: "message (code)", the message
// alone, the content of a JSON string, or else the raw value exactly as it stood.
std::string sanitizeAPIError(std::string_view raw, std::string_view prefix = "");

}  // namespace api
