// One reading or writing of a large JSON text, alone, so that callgrind can count its instructions per byte.
//
//   json_cost CASE BYTES      (run under valgrind --tool=callgrind --toggle-collect=quenvo_measured ...)
//
// Only quenvo_measured is counted: the making of the text around it is not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/envelope.h"
#include "commands/checkpix_records.h"
#include "commands/pix_records.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// A status answer whose data also holds `bytes` of small objects that the reader skips.
std::string smallObjects(std::size_t bytes) {
  std::string body = R"({"data":{"status":"PAID","history":[)";
  for (int i = 0; body.size() < bytes; ++i) {
    body += R"({"at":"2026-12-20T10:00:00Z","event":"created","n":)" + std::to_string(i) +
            R"(,"ok":true,"fee":-1.5e2,"note":null},)";
  }
  body += R"({}]},"error":null})";
  return body;
}

std::string letters(std::size_t bytes) {
  std::string text(bytes, 'a');
  for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

// A status answer with one string of `bytes` ASCII letters, kept (the status) or skipped.
std::string longString(std::size_t bytes, bool kept) {
  const std::string text = letters(bytes);
  return kept ? R"({"data":{"status":")" + text + R"("},"error":null})"
              : R"({"data":{"status":"PAID","note":")" + text + R"("},"error":null})";
}

struct Input {
  std::string body;                    // what the reader reads
  commands::pixQrCodeRequest request;  // what the writer writes
};

}  // namespace

// The measured work: nothing else runs inside it.
extern "C" __attribute__((noinline)) std::size_t quenvo_measured(const char* name, const Input& in) {
  if (std::strncmp(name, "write", 5) == 0) return json::writeRecord(in.request).size();
  api::apiEnvelope<commands::pixQrCodeStatusResponse> envelope;
  if (!json::readRecord(in.body, envelope)) {
    std::fprintf(stderr, "read failed\n");
    std::exit(1);
  }
  return envelope.Data.Status.size();
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: json_cost small-objects|skip-string|read-string|read-ff|write-lt|write-plain BYTES\n");
    return 2;
  }
  const std::string_view name = argv[1];
  const std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  Input in;
  in.request.Amount = 1050;
  if (name == "small-objects") {
    in.body = smallObjects(bytes);
  } else if (name == "skip-string" || name == "read-string") {
    in.body = longString(bytes, name == "read-string");
  } else if (name == "read-ff") {
    in.body = R"({"data":{"status":")" + std::string(bytes, '\xFF') + R"("},"error":null})";
  } else if (name == "write-lt") {
    in.request.Description.assign(bytes, '<');
  } else if (name == "write-plain") {
    in.request.Description = letters(bytes);
  } else {
    std::fprintf(stderr, "unknown case %s\n", argv[1]);
    return 2;
  }
  std::printf("%zu\n", quenvo_measured(argv[1], in));
  return 0;
}
