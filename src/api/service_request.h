// One authenticated request to the payment service: its base URL, the API key and the raw exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "http/delivery.h"

namespace api {

inline constexpr std::string_view apiBaseURL = "https://api.torvelin.com/v1";

// The API key from TORVELIN_API_KEY, trimmed, read anew at every call; an error when it is blank.
common::Result<std::string> readAPIKey();

// How far one request to the service went, for a caller that must tell its user, whatever the outcome,
// whether the service may have acted on it: the exchange's own record, kept up to date as it goes.
using Delivery = http::Delivery;

// Sends one request to the base URL plus `path` with the bearer credential `key` and returns the body
// of an answer below 400; an answer of 400 or above becomes "requisição falhou (<status>): <body>".
// `delivery`, when given, says how far the request went.
common::Result<std::string> sendAPIRequest(std::string_view method, std::string_view path, std::string_view key,
                                           const std::optional<std::string>& body, Delivery* delivery);

}  // namespace api
