// Wire records of the PIX charge: the request body and the charge data the service answers with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "json/record.h"

namespace commands {

// Maps a PIX charge to and from JSON by pairing wire keys with members in each record's
// jsonFields. A request nests an optional customer and a metadata map, and its keys are written in
// tuple order, so reordering the entries changes the body. The response goes the other way, as the
// data inside the service's envelope.
struct pixCustomerInput {
  std::string Name;
  std::string Cellphone;
  std::string Email;
  std::string TaxID;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("name", &pixCustomerInput::Name),
                      json::field("cellphone", &pixCustomerInput::Cellphone),
                      json::field("email", &pixCustomerInput::Email), json::field("taxId", &pixCustomerInput::TaxID)};
  }
};

// Only the amount is written unconditionally, even at 0. runPixCommand fills the amount, expiry
// and description, so its body has no customer or metadata.
struct pixQrCodeRequest {
  std::int64_t Amount = 0;     // cents
  std::int64_t ExpiresIn = 0;  // seconds
  std::string Description;
  // Presence decides, not content: a customer whose strings are all empty is still written, with
  // its four keys.
  std::optional<pixCustomerInput> Customer;
  // Sorted by key, so the body does not depend on insertion order: "b" then "a" is written as "a",
  // "b".
  std::map<std::string, std::string> Metadata;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("amount", &pixQrCodeRequest::Amount),
                      json::omitEmptyField("expiresIn", &pixQrCodeRequest::ExpiresIn),
                      json::omitEmptyField("description", &pixQrCodeRequest::Description),
                      json::omitEmptyField("customer", &pixQrCodeRequest::Customer),
                      json::omitEmptyField("metadata", &pixQrCodeRequest::Metadata)};
  }
};

// runPixCommand prints BRCode and ID and refuses an answer in which either is empty; it reads none
// of the other fields.
struct pixQrCodeResponse {
  std::string ID;
  std::int64_t Amount = 0;
  std::string Status;
  std::string BRCode;
  std::string BRCodeBase;
  std::int64_t PlatformFee = 0;
  std::string CreatedAt;
  std::string ExpiresAt;

  static constexpr auto jsonFields() {
    return std::tuple{json::field("id", &pixQrCodeResponse::ID),
                      json::field("amount", &pixQrCodeResponse::Amount),
                      json::field("status", &pixQrCodeResponse::Status),
                      json::field("brCode", &pixQrCodeResponse::BRCode),
                      json::field("brCodeBase64", &pixQrCodeResponse::BRCodeBase),
                      json::field("platformFee", &pixQrCodeResponse::PlatformFee),
                      json::field("createdAt", &pixQrCodeResponse::CreatedAt),
                      json::field("expiresAt", &pixQrCodeResponse::ExpiresAt)};
  }
};

}  // namespace commands
