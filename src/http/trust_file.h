// The refusal of a trust-store file that is not a regular file, before anything is sent.
#pragma once

#include "common/error.h"
#include "http/request.h"
#include "http/settings.h"

namespace http {

// An error naming `request` when the file that SSL_CERT_FILE sets is a pipe, socket, device or
// directory (the TLS library would block reading a pipe without writer, with no limit that holds);
// success when it is unset, a regular file, or missing, which the TLS library reports itself.
common::Status checkTrustFile(const Request& request, const Settings& settings);

}  // namespace http
