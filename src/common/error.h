// Error values: one message and its notices, returned and never thrown, never dropped unread.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/expected.h"

namespace common {

// What the run's error line starts with, before the message.
inline constexpr std::string_view errorLinePrefix = "Erro: ";

// The message of a run that ran out of memory, in our own allocations or a library's.
inline constexpr std::string_view outOfMemoryMessage = "memória insuficiente";

// One payload, as the user reads it: wrapping an error prefixes its message instead of keeping it as a
// chain, because nothing reads an error but the line that shows it.
struct Error {
  std::string message;
  // Lines the user must read after the error line (a payment that may have been made, what to do about a
  // proxy), separated by line feeds, without a line feed after the last. Empty: none. Wrapping keeps them.
  std::string notice;
};

// A value of T, or the error that kept it from being made. Dropping one unread does not compile
// (the build treats warnings as errors).
template <class T>
class [[nodiscard]] Result : public quenvo::expected<T, Error> {
 public:
  using quenvo::expected<T, Error>::expected;

  // Moves the error of a failed result out, to hand it on: `if (!read) return read.takeError();`
  quenvo::unexpected<Error> takeError() { return quenvo::unexpected<Error>(std::move(this->error())); }

  // A result compares with a plain value as the value inside it does. Declared on Result itself, so that
  // it is a better match than the base's comparison with any value, which would otherwise take a Result
  // for such a value too and make `result == value` ambiguous (as newer standard libraries report).
  template <class U>
  requires(!std::is_base_of_v<quenvo::expected<T, Error>, U>) && requires(const Result& result, const U& value) {
    { *result == value } -> std::convertible_to<bool>;
  }
  friend constexpr bool operator==(const Result& result, const U& value) {
    return result.has_value() && *result == value;
  }
};

// The outcome of an operation that makes no value.
using Status = Result<void>;

inline Error makeError(std::string message) { return Error{std::move(message), {}}; }

// `error` with the line `notice` to read after it, below any it already has.
inline Error withNotice(Error error, std::string_view notice) {
  if (!error.notice.empty()) error.notice += '\n';
  error.notice += notice;
  return error;
}

// Wraps `cause` under `prefix`: the message reads "prefix: " followed by the cause's message; its notices stay.
inline Error wrapError(std::string_view prefix, Error cause) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.message.size());
  message.append(prefix).append(": ").append(cause.message);
  cause.message = std::move(message);
  return cause;
}

// A new failure, for `return fail(...)` from a function that returns a Result or a Status.
inline quenvo::unexpected<Error> fail(std::string message) {
  return quenvo::unexpected<Error>(makeError(std::move(message)));
}
inline quenvo::unexpected<Error> fail(Error error) { return quenvo::unexpected<Error>(std::move(error)); }

}  // namespace common
