// Error values: a message with an optional wrapped cause, returned and never thrown.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected_compat.h"

struct Error {
  std::string message;
  // The error this one wraps, if any; its message is already part of `message`.
  std::shared_ptr<const Error> cause;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Error makeError(std::string message) { return Error{std::move(message), nullptr}; }

// Wraps `cause` under `prefix`: the message reads "prefix: " followed by the cause's message.
inline Error wrapError(std::string_view prefix, Error cause) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.message.size());
  message.append(prefix).append(": ").append(cause.message);
  return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
}

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(makeError(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
