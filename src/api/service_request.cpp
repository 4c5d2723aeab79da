// One authenticated request to the payment service: the API key, the request's headers and the answer's status.
#include "api/service_request.h"

#include <cstdlib>

#include "api/environment.h"
#include "api/foreign_text.h"
#include "common/redaction.h"
#include "common/text.h"
#include "http/exchange.h"
#include "http/policy.h"

namespace api {

namespace {

// How services and their support staff tell this client and its version from others.
constexpr std::string_view userAgent = "quenvo-cli/" QUENVO_VERSION;

// "requisição falhou (<status>): <body trimmed>", the body without `secrets`, made in one buffer of its
// size: the body it echoes may be as large as the body limit.
std::string requestFailed(int status, std::string& body, const common::Secrets& secrets) {
  const std::string head = "requisição falhou (" + std::to_string(status) + "): ";
  std::string_view echoed = common::trimSpace(body);
  if (common::holdsSecret(echoed, secrets) || echoed.find('\\') != std::string_view::npos) {
    body.erase(0, static_cast<std::size_t>(echoed.data() - body.data()));
    body.resize(echoed.size());
    redactForeignText(body, secrets);
    echoed = body;
  }
  std::string message;
  message.reserve(head.size() + echoed.size());
  message.append(head).append(echoed);
  return message;
}

}  // namespace

common::Result<std::string> readAPIKey() {
  const char* value = std::getenv(apiKeyVariable);
  const std::string_view key = common::trimSpace(value != nullptr ? value : "");
  if (key.empty()) return common::fail(std::string("variável de ambiente ") + apiKeyVariable + " não definida");
  return std::string(key);
}

common::Result<std::string> sendAPIRequest(std::string_view method, std::string_view path, std::string_view key,
                                           const std::optional<std::string>& body, Delivery* delivery) {
  http::Request request{std::string(method), std::string(apiBaseURL) + std::string(path), {}, body};
  // Set here, on the first request, so that every redirected request carries it too.
  request.headers.push_back({"User-Agent", std::string(userAgent)});
  request.headers.push_back({"Authorization", "Bearer " + std::string(key)});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
  } else {
    request.headers.push_back({"Accept", "application/json"});
  }
  const http::ExchangePolicy policy = http::policyFromEnvironment();
  // No message shows the key or a proxy's password, whoever echoes them: the transport takes them out of
  // the libraries' and the peers' words, and an answer's body loses them here.
  request.secrets = serviceSecrets(key, policy.settings);
  common::Result<http::Response> response = http::performExchange(request, policy, delivery);
  if (!response) return response.takeError();
  if (response->status >= 400) {
    std::string failed = response->unreadableBody ? "requisição falhou (" + std::to_string(response->status) +
                                                        "): corpo ilegível: " + *response->unreadableBody
                                                  : requestFailed(response->status, response->body, request.secrets);
    if (response->notice)
      return common::fail(common::withNotice(common::makeError(std::move(failed)), *response->notice));
    return common::fail(std::move(failed));
  }
  return std::move(response->body);
}

}  // namespace api
