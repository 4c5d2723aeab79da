// Tests for the refusal of a trust-store file that is not a regular file.
#include "http/trust_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/unix_socket_for_tests.h"

namespace http {

namespace {

namespace fs = std::filesystem;

// Builds one file of each kind in a fresh temporary directory and runs checkTrustFile on every
// path, comparing either plain success or the full error text. The request is never sent; its
// method and URL only appear in the expected message.
TEST(CheckTrustFileTest, OnlyRegularFilesAndMissingOnesPass) {
  char pattern[] = "/tmp/quenvo-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string bundle = (dir / "ca.pem").string();
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  const std::string fifo = (dir / "fifo").string();
  // No writer ever opens this pipe, so a check that opened it for reading in the usual blocking
  // way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "link").string();
  // The link points at the pipe and is expected to be reported as one, which shows that links are
  // followed.
  fs::create_symlink(fifo, link);
  const std::string socketPath = (dir / "socket").string();
  const common::FileDescriptor listener = common::listenOnUnixSocket(socketPath);
  ASSERT_GE(listener.get(), 0);

  const Request request{"POST", "https://api.example/v1/x", {}, "{}"};
  const struct {
    std::optional<std::string> file;
    std::string kind;  // empty: accepted
  } cases[] = {
      {std::nullopt, ""},
      {bundle, ""},
      {(dir / "missing").string(), ""},  // libcurl names the missing file itself
      {fifo, "um pipe nomeado"},
      {link, "um pipe nomeado"},
      {socketPath, "um socket"},
      {"/dev/null", "um dispositivo"},
      {dir.string(), "um diretório"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("unset"));
    Settings settings;
    settings.caFile = c.file;
    const common::Status checked = checkTrustFile(request, settings);
    if (c.kind.empty()) {
      EXPECT_TRUE(checked.has_value());
    } else {
      // Stops the test here on an unexpected success, because the next line reads the error. That
      // line may also dereference the file name, since the one row without a name expects
      // acceptance.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, "Post \"https://api.example/v1/x\": SSL_CERT_FILE \"" + *c.file + "\": é " +
                                             c.kind + ", não um arquivo comum");
    }
  }
  fs::remove_all(dir);
}

}  // namespace

}  // namespace http
