// Wire record of the charge status check: the status data the service answers with.
#pragma once

#include <string>
#include <tuple>

#include "json/record.h"

namespace commands {

// The data of the status answer; the expiry is decoded but not used.
struct pixQrCodeStatusResponse {
  std::string Status;
  std::string ExpiresAt;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("status", &pixQrCodeStatusResponse::Status),
                      json::field("expiresAt", &pixQrCodeStatusResponse::ExpiresAt)};
  }
};

}  // namespace commands
