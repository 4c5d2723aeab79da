// The "checkpix" command: argument checks, the status request and the result line.
#include "commands/checkpix.h"

#include <cstdio>

#include "api/envelope.h"
#include "api/get_json.h"
#include "api/reported_error.h"
#include "commands/checkpix_records.h"
#include "common/percent_encoding.h"
#include "common/text.h"

namespace commands {

std::string checkPixPath(std::string_view id) { return "/pixQrCode/check?id=" + common::encodeQueryValue(id); }

common::Status runCheckPixCommand(std::span<const std::string> args) {
  if (args.size() != 1) return common::fail("uso: quenvo-cli checkpix <pix_id>");
  const std::string_view id = common::trimSpace(args[0]);
  if (id.empty()) return common::fail("o id do QRCode PIX não pode ser vazio");

  api::apiEnvelope<pixQrCodeStatusResponse> answer;
  if (common::Status got = api::getJSON(checkPixPath(id), answer); !got) return got.takeError();
  if (api::hasReportedError(answer))
    return common::fail(api::reportedErrorMessage("erro ao checar QRCode: ", answer.Error.bytes));

  // Written in pieces rather than copied into one line: the status may be as long as the answer.
  const std::string& status = answer.Data.Status;
  std::fputs("status=", stdout);
  std::fwrite(status.data(), 1, status.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace commands
