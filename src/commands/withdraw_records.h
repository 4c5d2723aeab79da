// Wire records of a withdrawal: the request body and the withdrawal data the service answers with.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "json/record.h"

namespace commands {

// Maps a withdrawal to and from JSON: the request carries the destination key as a nested "pix"
// object, and the response supplies the receipt. runWithdrawCommand upper-cases the key type but
// passes the key as typed.
struct withdrawPixData {
  std::string Type;
  std::string Key;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("type", &withdrawPixData::Type), json::field("key", &withdrawPixData::Key)};
  }
};

// The description is the one field left out when empty; the others are written even when empty or
// 0.
struct withdrawRequest {
  // Filled by makeExternalID with "withdraw-" and the system clock's time in whole seconds.
  std::string ExternalID;
  std::string Method;
  std::int64_t Amount = 0;  // cents
  std::string Description;
  withdrawPixData Pix;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("externalId", &withdrawRequest::ExternalID),
                      json::field("method", &withdrawRequest::Method), json::field("amount", &withdrawRequest::Amount),
                      json::omitEmptyField("description", &withdrawRequest::Description),
                      json::field("pix", &withdrawRequest::Pix)};
  }
};

// An answer with an empty ID is treated as a failure that may still have moved the money. The
// receipt shows ID, Status, Amount and ReceiptURL; Kind, PlatformFee and ExternalID are decoded
// but not printed.
struct withdrawResponse {
  std::string ID;
  std::string Status;
  std::string Kind;
  std::int64_t Amount = 0;  // cents
  std::int64_t PlatformFee = 0;
  std::string ReceiptURL;
  std::string ExternalID;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("id", &withdrawResponse::ID),
                      json::field("status", &withdrawResponse::Status),
                      json::field("kind", &withdrawResponse::Kind),
                      json::field("amount", &withdrawResponse::Amount),
                      json::field("platformFee", &withdrawResponse::PlatformFee),
                      json::field("receiptUrl", &withdrawResponse::ReceiptURL),
                      json::field("externalId", &withdrawResponse::ExternalID)};
  }
};

}  // namespace commands
