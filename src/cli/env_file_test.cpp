// Tests for the environment file loader.
#include "cli/env_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quenvo-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = (dir_ / ".env").string();
  }
  void TearDown() override {
    for (const std::string& name : touched_) ::unsetenv(name.c_str());
    fs::remove_all(dir_);
  }

  void writeFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  // Remembers a variable so that it is unset before and after the test.
  void track(const std::string& name) {
    ::unsetenv(name.c_str());
    touched_.push_back(name);
  }
  static std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path dir_;
  std::string path_;
  std::vector<std::string> touched_;
};

TEST_F(EnvFileTest, LineForms) {
  struct Case {
    std::string line;
    std::string name;
    std::optional<std::string> value;  // nullopt: the line sets nothing
  };
  const std::vector<Case> cases = {
      {"QV_A=value", "QV_A", "value"},
      {"  QV_A \t=  value  ", "QV_A", "value"},
      {"QV_A=\"value\"", "QV_A", "value"},
      {"QV_A='value'", "QV_A", "value"},
      {"QV_A=\"'value'\"", "QV_A", "value"},
      {"QV_A=\"value", "QV_A", "value"},
      {"QV_A=\"\"", "QV_A", ""},
      {"QV_A=\" value \"", "QV_A", " value "},
      {"QV_A=a=b", "QV_A", "a=b"},
      {"QV_A=", "QV_A", ""},
      {"\"QV_A\"=value", "\"QV_A\"", "value"},
      {"QV_A=it's", "QV_A", "it's"},
      {"QV_A='\"'x\"'\"", "QV_A", "x"},
      {"QV_A=a # note", "QV_A", "a # note"},
      {"=value", "", std::nullopt},
      {"QV_A value", "QV_A", std::nullopt},
      {"# QV_A=value", "QV_A", std::nullopt},
      {"   #QV_A=value", "QV_A", std::nullopt},
      {"export QV_A=value", "export QV_A", "value"},
      {"QV_A=\xC2\xA0value\xE3\x80\x80", "QV_A", "value"},          // Unicode white space trimmed
      {"QV_A=\xFFvalue\xFE", "QV_A", "\xFFvalue\xFE"},              // bytes kept as they are
      {"QV_A=value\r", "QV_A", "value"},                            // trimmed like other white space
      {"\xEF\xBB\xBFQV_A=value", "\xEF\xBB\xBFQV_A", "value"},      // a byte-order mark is no white space
      {"\xEF\xBB\xBF# QV_A=value", "\xEF\xBB\xBF# QV_A", "value"},  // ... so this is no comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    track("QV_A");
    if (!c.name.empty()) track(c.name);
    writeFile(c.line + "\n");
    ASSERT_TRUE(loadEnvFile(path_.c_str()).has_value());
    if (!c.name.empty()) {
      EXPECT_EQ(env(c.name), c.value);
    }
  }
}

TEST_F(EnvFileTest, LaterLinesAndFileOverrideShell) {
  track("QV_B");
  track("QV_C");
  ::setenv("QV_B", "shell", 1);
  ::setenv("QV_C", "shell", 1);
  writeFile("QV_B=first\r\nQV_B=second\r\nQV_C=");
  ASSERT_TRUE(loadEnvFile(path_.c_str()).has_value());
  EXPECT_EQ(env("QV_B"), "second");
  EXPECT_EQ(env("QV_C"), "");
}

TEST_F(EnvFileTest, CarriageReturnAloneDoesNotEndALine) {
  track("QV_D");
  writeFile("QV_D=one\rQV_E=two\r");
  ASSERT_TRUE(loadEnvFile(path_.c_str()).has_value());
  EXPECT_EQ(env("QV_D"), "one\rQV_E=two");
}

TEST_F(EnvFileTest, MissingFileAndDanglingLinkAreSuccess) {
  EXPECT_TRUE(loadEnvFile((dir_ / "absent").c_str()).has_value());
  fs::create_symlink(dir_ / "nowhere", path_);
  EXPECT_TRUE(loadEnvFile(path_.c_str()).has_value());
}

TEST_F(EnvFileTest, DirectoryAndOpenFailuresAreErrors) {
  fs::create_directory(path_);
  auto read = loadEnvFile(path_.c_str());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "read " + path_ + ": is a directory");

  const std::string loop = (dir_ / "loop").string();
  fs::create_symlink(loop, loop);
  auto opened = loadEnvFile(loop.c_str());
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "open " + loop + ": too many levels of symbolic links");
}

TEST_F(EnvFileTest, FilesThatCouldBlockAreRefusedAtOnce) {
  // A pipe without writer, a socket and a terminal would each hold a blocking read forever.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = (dir_ / "link").string();
  fs::create_symlink(fifo, link);

  const std::string socketPath = (dir_ / "socket").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string terminalPath = ::ptsname(terminal);

  const std::pair<std::string, std::string> cases[] = {
      {fifo, "é um pipe nomeado"},
      {link, "é um pipe nomeado"},
      {socketPath, "é um socket"},
      {terminalPath, "é um terminal"},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    const Status loaded = loadEnvFile(path.c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "open " + path + ": " + kind + ", não um arquivo comum");
  }
  ::close(listener);
  ::close(terminal);

  // A device that reads at once is an empty file.
  EXPECT_TRUE(loadEnvFile("/dev/null").has_value());
}

TEST_F(EnvFileTest, VariablesThatMakeOpensslLoadCodeAreRefused) {
  for (const std::string name : {"OPENSSL_CONF", "OPENSSL_CONF_INCLUDE", "OPENSSL_MODULES", "OPENSSL_ENGINES"}) {
    SCOPED_TRACE(name);
    track("QV_L");
    track(name);
    writeFile("QV_L=kept\n# note\n  " + name + " = \"/tmp/x\"\nQV_M=never\n");
    const Status loaded = loadEnvFile(path_.c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, path_ + ": linha 3: " + name +
                                          " não pode ser definida no arquivo, só no ambiente (faz o OpenSSL carregar "
                                          "código ou configuração)");
    EXPECT_EQ(env("QV_L"), "kept");
    EXPECT_EQ(env(name), std::nullopt);
    EXPECT_EQ(env("QV_M"), std::nullopt);
  }
  // Names are compared exactly, as the library looks them up.
  for (const std::string name : {"openssl_conf", "OPENSSL_CONFX", "\"OPENSSL_CONF\"", "export OPENSSL_CONF"}) {
    SCOPED_TRACE(name);
    track(name);
    writeFile(name + "=/tmp/x\n");
    ASSERT_TRUE(loadEnvFile(path_.c_str()).has_value());
    EXPECT_EQ(env(name), "/tmp/x");
  }
}

TEST_F(EnvFileTest, LineLengthLimit) {
  track("QV_F");
  track("QV_G");
  const std::string longest = "QV_F=" + std::string(maxEnvLineLength - 5, 'x');
  writeFile(longest + "\n");
  ASSERT_TRUE(loadEnvFile(path_.c_str()).has_value());
  EXPECT_EQ(env("QV_F")->size(), maxEnvLineLength - 5);

  for (const std::string& tooLong : {longest + "x", longest + "\r", "#" + std::string(maxEnvLineLength, ' ')}) {
    track("QV_F");
    writeFile("QV_F=1\nQV_G=2\n" + tooLong + "\nQV_H=3\n");
    auto loaded = loadEnvFile(path_.c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().message.find("linha 3"), std::string::npos) << loaded.error().message;
    EXPECT_EQ(env("QV_F"), "1");
    EXPECT_EQ(env("QV_G"), "2");
    EXPECT_EQ(env("QV_H"), std::nullopt);
  }
}

TEST_F(EnvFileTest, ZeroByteIsRefusedAndEarlierLinesStay) {
  for (const std::string& bad : {std::string("QV_J=a\0b", 8), std::string("QV\0J=ab", 7)}) {
    track("QV_I");
    track("QV_J");
    writeFile("QV_I=kept\n" + bad + "\nQV_K=never\n");
    auto loaded = loadEnvFile(path_.c_str());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "setenv: invalid argument");
    EXPECT_EQ(env("QV_I"), "kept");
    EXPECT_EQ(env("QV_J"), std::nullopt);
    EXPECT_EQ(env("QV_K"), std::nullopt);
  }
}

}  // namespace
