// The "pix" command: creates a PIX charge and prints its BR Code and identifier.
#include "commands/pix.h"

#include <cstdint>
#include <cstdio>

#include "api/envelope.h"
#include "api/post_json.h"
#include "api/reported_error.h"
#include "commands/amount.h"
#include "commands/pix_expiry.h"
#include "commands/pix_records.h"

namespace commands {

namespace {

constexpr std::int64_t defaultExpirySeconds = 1800;

}  // namespace

common::Status runPixCommand(std::span<const std::string> args) {
  if (args.empty()) return common::fail("uso: quenvo-cli pix <valor> <descrição opcional> <tempo em segundos>");
  if (args.size() > 3) return common::fail("muitos argumentos para o comando pix");

  std::int64_t expiresIn = defaultExpirySeconds;
  if (args.size() == 3) {
    common::Result<std::int64_t> expiry = parsePixExpiry(args[2]);
    if (!expiry) return expiry.takeError();
    expiresIn = *expiry;
  }
  common::Result<std::int64_t> cents = parseAmountToCents(args[0]);
  if (!cents) return cents.takeError();

  pixQrCodeRequest request;
  request.Amount = *cents;
  request.ExpiresIn = expiresIn;
  if (args.size() >= 2) request.Description = args[1];

  api::apiEnvelope<pixQrCodeResponse> envelope;
  if (common::Status sent = api::postJSON("/pixQrCode/create", request, envelope); !sent) return sent.takeError();
  if (api::hasReportedError(envelope))
    return common::fail(api::reportedErrorMessage("erro ao criar QRCode: ", envelope.Error.bytes));

  const pixQrCodeResponse& charge = envelope.Data;
  if (charge.BRCode.empty() || charge.ID.empty()) return common::fail("resposta inválida: QRCode sem dados essenciais");
  // Written in pieces rather than copied into one text: the fields may be as long as the answer.
  std::fwrite(charge.BRCode.data(), 1, charge.BRCode.size(), stdout);
  std::fputs("\nID: ", stdout);
  std::fwrite(charge.ID.data(), 1, charge.ID.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace commands
