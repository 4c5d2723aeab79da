// The refusal of trust-store files that are not regular files, before anything is sent.
#pragma once

#include "common/error.h"
#include "http/request.h"
#include "http/settings.h"

namespace http {

// An error naming `request` when the file that SSL_CERT_FILE sets, or an entry that the TLS library may
// open in a directory that SSL_CERT_DIR lists (a hash-named "XXXXXXXX.N" or "XXXXXXXX.rN"), is a pipe,
// socket, device or directory after links are followed (the TLS library would block reading a pipe without
// writer, with no limit that holds); success when they are unset, regular files, or missing, which the
// TLS library reports itself.
common::Status checkTrustFile(const Request& request, const Settings& settings);

}  // namespace http
