// Authenticated JSON requests to the payment service that send a record, decoded into the response envelope.
#pragma once

#include <string>
#include <string_view>

#include "api/envelope.h"
#include "api/get_json.h"
#include "api/service_request.h"
#include "common/error.h"
#include "json/writer.h"

namespace api {

// POSTs `request` as JSON to the base URL plus `path` with the API key and reads the answer into `out`.
template <class T, class Request>
common::Status postJSON(std::string_view path, const Request& request, apiEnvelope<T>& out,
                        Delivery* delivery = nullptr) {
  common::Result<std::string> key = readAPIKey();
  if (!key) return key.takeError();
  common::Result<std::string> answer = sendAPIRequest("POST", path, *key, json::writeRecord(request), delivery);
  if (!answer) return answer.takeError();
  return decodeAPIAnswer(*answer, out);
}

}  // namespace api
