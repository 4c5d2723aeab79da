// The "checkpix" command: asks the service for the status of a PIX charge and prints it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "api/json_record.h"
#include "common/error.h"

// The data of the status answer; the expiry is decoded but not used.
struct pixQrCodeStatusResponse {
  std::string Status;
  std::string ExpiresAt;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("status", &pixQrCodeStatusResponse::Status),
                      json::field("expiresAt", &pixQrCodeStatusResponse::ExpiresAt)};
  }
};

// One argument: the charge identifier.
Status runCheckPixCommand(std::span<const std::string> args);

// "/pixQrCode/check?id=" and the encoded identifier.
std::string checkPixPath(std::string_view id);
