// Authenticated JSON requests to the payment service, decoded into the response envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/envelope.h"
#include "common/error.h"
#include "json/reader.h"
#include "json/writer.h"

inline constexpr std::string_view apiBaseURL = "https://api.torvelin.com/v1";

// The API key from TORVELIN_API_KEY, trimmed, read anew at every call; an error when it is blank.
Result<std::string> readAPIKey();

// How far one request to the service went, for a caller that must tell its user, whatever the outcome,
// whether the service may have acted on it.
struct Delivery {
  void (*onSent)() = nullptr;  // called once, as the request starts going out to the service
  bool sent = false;           // the request started going out: the service may have acted on it
  int status = 0;              // the status of the final answer; 0 when no answer came whole
};

// Sends one request to the base URL plus `path` with the bearer credential `key` and returns the body
// of an answer below 400; an answer of 400 or above becomes "requisição falhou (<status>): <body>".
// `delivery`, when given, says how far the request went.
Result<std::string> sendAPIRequest(std::string_view method, std::string_view path, std::string_view key,
                                   const std::optional<std::string>& body, Delivery* delivery);

template <class T>
Status decodeAPIAnswer(std::string_view body, apiEnvelope<T>& out) {
  if (Status read = json::readRecord(body, out); !read)
    return fail(wrapError("falha ao parsear resposta", std::move(read).error()));
  return {};
}

template <class T, class Request>
Status postJSON(std::string_view path, const Request& request, apiEnvelope<T>& out, Delivery* delivery = nullptr) {
  Result<std::string> key = readAPIKey();
  if (!key) return key.takeError();
  Result<std::string> answer = sendAPIRequest("POST", path, *key, json::writeRecord(request), delivery);
  if (!answer) return answer.takeError();
  return decodeAPIAnswer(*answer, out);
}

template <class T>
Status getJSON(std::string_view path, apiEnvelope<T>& out) {
  Result<std::string> key = readAPIKey();
  if (!key) return key.takeError();
  Result<std::string> answer = sendAPIRequest("GET", path, *key, std::nullopt, nullptr);
  if (!answer) return answer.takeError();
  return decodeAPIAnswer(*answer, out);
}
