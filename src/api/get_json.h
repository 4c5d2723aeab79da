// Reading the service's answers into their envelope, and the GET requests that send no record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/envelope.h"
#include "api/reported_error.h"
#include "api/service_request.h"
#include "common/error.h"
#include "json/reader.h"

namespace api {

// Reads an answer's body into `out`; a body that does not read becomes "falha ao parsear resposta: ...",
// quoting nothing of the run's secrets.
template <class T>
common::Status decodeAPIAnswer(std::string_view body, apiEnvelope<T>& out) {
  const common::Secrets secrets = runSecrets();
  if (common::Status read = json::readRecord(body, out, &secrets); !read)
    return common::fail(common::wrapError("falha ao parsear resposta", std::move(read).error()));
  return {};
}

// GETs the base URL plus `path` with the API key and reads the answer into `out`.
template <class T>
common::Status getJSON(std::string_view path, apiEnvelope<T>& out) {
  common::Result<std::string> key = readAPIKey();
  if (!key) return key.takeError();
  common::Result<std::string> answer = sendAPIRequest("GET", path, *key, std::nullopt, nullptr);
  if (!answer) return answer.takeError();
  return decodeAPIAnswer(*answer, out);
}

}  // namespace api
