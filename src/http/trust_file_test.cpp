// Tests for the refusal of a trust-store file that is not a regular file.
#include "http/trust_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace http {

namespace {

namespace fs = std::filesystem;

TEST(CheckTrustFileTest, OnlyRegularFilesAndMissingOnesPass) {
  char pattern[] = "/tmp/quenvo-trust-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string bundle = (dir / "ca.pem").string();
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir / "link").string();
  fs::create_symlink(fifo, link);
  const std::string socketPath = (dir / "socket").string();
  ASSERT_EQ(::mknod(socketPath.c_str(), S_IFSOCK | 0600, 0), 0);  // what binding a Unix socket leaves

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
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, "Post \"https://api.example/v1/x\": SSL_CERT_FILE \"" + *c.file + "\": é " +
                                             c.kind + ", não um arquivo comum");
    }
  }
  fs::remove_all(dir);
}

TEST(CheckTrustFileTest, HashNamedEntriesOfTheDirectoriesMustBeRegularFiles) {
  char pattern[] = "/tmp/quenvo-trust-dir-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // Each case's directory holds one entry, made by `make` at `dir/<case>/<name>`.
  enum Kind { regular, fifo, linkToFifo, directory, dangling };
  const struct {
    const char* name;
    Kind kind;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"f8de4a65.0", regular, ""},
      {"f8de4a65.0", fifo, "um pipe nomeado"},
      {"f8de4a65.12", linkToFifo, "um pipe nomeado"},
      {"0a1b2c3d.r0", fifo, "um pipe nomeado"},
      {"f8de4a65.1", directory, "um diretório"},
      {"f8de4a65.0", dangling, ""},  // the TLS library finds nothing there, and goes on
      // Names the TLS library never opens.
      {"F8DE4A65.0", fifo, ""},
      {"f8de4a6.0", fifo, ""},
      {"f8de4a65.", fifo, ""},
      {"f8de4a65.r", fifo, ""},
      {"f8de4a65.0x", fifo, ""},
      {"f8de4a65.pem", fifo, ""},
  };
  const Request request{"GET", "https://api.example/v1/x", {}, std::nullopt};
  int number = 0;
  for (const auto& c : cases) {
    const fs::path caseDir = dir / std::to_string(number++);
    fs::create_directory(caseDir);
    const fs::path entry = caseDir / c.name;
    switch (c.kind) {
      case regular:
        std::ofstream(entry) << "-----BEGIN CERTIFICATE-----\n";
        break;
      case fifo:
        ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
        break;
      case linkToFifo:
        ASSERT_EQ(::mkfifo((caseDir / "pipe").c_str(), 0600), 0);
        fs::create_symlink(caseDir / "pipe", entry);
        break;
      case directory:
        fs::create_directory(entry);
        break;
      case dangling:
        fs::create_symlink(caseDir / "absent", entry);
        break;
    }
    SCOPED_TRACE(entry.string());
    // Listed after a directory that does not exist, and with a trailing slash.
    Settings settings;
    settings.caDirectory = (dir / "absent").string() + "::" + caseDir.string() + "/";
    const common::Status checked = checkTrustFile(request, settings);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().message;
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().message, "Get \"https://api.example/v1/x\": SSL_CERT_DIR \"" + entry.string() +
                                             "\": é " + c.refusal + ", não um arquivo comum");
    }
  }
  fs::remove_all(dir);
}

}  // namespace

}  // namespace http
