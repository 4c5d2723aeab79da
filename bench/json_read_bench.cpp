// Throughput of reading answer envelopes of 1 KB, 1 MB and 50 MB, in MB/s.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "api/envelope.h"
#include "commands/pix_records.h"
#include "json/reader.h"

namespace {

// An envelope of about `size` bytes: half a base64 image, half a list of objects the reader skips.
std::string makeEnvelope(std::size_t size) {
  std::string body =
      R"({"data":{"id":"pix_0123456789abcdef","amount":1050,"status":"PENDING",)"
      R"("brCode":"00020101021226830014br.gov.bcb.pix2561qrcode.example/v2/cobv/9d36b84f\u00e7\u00e3o5204000053039865406)"
      R"(10.505802BR5913Loja Exemplo6008SAO PAULO62070503***6304ABCD",)"
      R"("platformFee":80,"createdAt":"2026-12-20T10:00:00Z","expiresAt":"2026-12-20T10:10:00Z","brCodeBase64":")";
  // The step 7919 is odd, so it shares no factor with 64 and the index visits all 64 characters
  // before repeating. Since 7919 % 64 is 47, the text starts with indexes 0, 47 and 30: "Ave". The
  // same size always gives the same body.
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; body.size() < size / 2; ++i) body.push_back(alphabet[(i * 7919) % 64]);
  body += R"(","history":[)";
  // The 120 bytes held back cover one more record, under 100 bytes with its number, and the
  // closing text, so the loop doesn't overshoot `size`.
  for (int i = 0; body.size() + 120 < size; ++i) {
    body += R"({"at":"2026-12-20T10:00:00Z","event":"created","n":)" + std::to_string(i) +
            R"(,"ok":true,"fee":-1.5e2,"note":null},)";
  }
  // Each record ends with a comma, so the empty object is needed to keep the array valid JSON,
  // even when the loop added no record.
  body += R"({}]},"error":null})";
  return body;
}

double megabytesPerSecond(const std::string& body, int rounds) {
  std::vector<double> rates;
  for (int r = 0; r < rounds; ++r) {
    // A new envelope each round keeps buffers from being reused, and it is built before the clock
    // starts.
    api::apiEnvelope<commands::pixQrCodeResponse> envelope;
    const auto start = std::chrono::steady_clock::now();
    if (!json::readRecord(body, envelope)) {
      std::fprintf(stderr, "read failed\n");
      std::exit(1);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rates.push_back(static_cast<double>(body.size()) / 1e6 / took.count());
  }
  // The median keeps a few slow rounds from moving the result: with 11 rounds it is the sixth
  // rate. `rounds` must be at least 1.
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

int main() {
  struct Size {
    const char* name;
    std::size_t bytes;
    int rounds;
  };
  for (const Size& size : {Size{"1 KB", 1000, 20001}, Size{"1 MB", 1000000, 201}, Size{"50 MB", 50000000, 11}}) {
    const std::string body = makeEnvelope(size.bytes);
    std::printf("read %-6s envelope (%9zu bytes): %8.0f MB/s (median of %d)\n", size.name, body.size(),
                megabytesPerSecond(body, size.rounds), size.rounds);
  }
  return 0;
}
