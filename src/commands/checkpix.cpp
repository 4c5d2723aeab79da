// The "checkpix" command: argument checks, the status request and the result line.
#include "commands/checkpix.h"

#include <cstdio>

#include "api/api_error.h"
#include "api/client.h"
#include "api/envelope.h"
#include "common/text.h"

std::string encodeQueryValue(std::string_view value) {
  constexpr char hexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hexDigits[byte >> 4]);
      out.push_back(hexDigits[byte & 0xF]);
    }
  }
  return out;
}

std::string checkPixPath(std::string_view id) { return "/pixQrCode/check?id=" + encodeQueryValue(id); }

Status runCheckPixCommand(std::span<const std::string> args) {
  if (args.size() != 1) return fail("uso: quenvo-cli checkpix <pix_id>");
  const std::string_view id = trimSpace(args[0]);
  if (id.empty()) return fail("o id do QRCode PIX não pode ser vazio");

  apiEnvelope<pixQrCodeStatusResponse> answer;
  if (Status got = getJSON(checkPixPath(id), answer); !got) return fail(got.error());
  if (hasReportedError(answer)) return fail("erro ao checar QRCode: " + sanitizeAPIError(answer.Error.bytes));

  const std::string line = "status=" + answer.Data.Status + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return {};
}
