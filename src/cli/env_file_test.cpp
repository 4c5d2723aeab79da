// Tests for the environment file loader.
#include "cli/env_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

namespace {

namespace fs = std::filesystem;

// The nine variables the client reads, as main hands them to the loader, named here rather than taken
// from the modules' lists (commands/environment_test.cpp checks those against the same names).
constexpr std::string_view clientVariables[] = {
    "TORVELIN_API_KEY", "HTTPS_PROXY", "https_proxy",   "HTTP_PROXY",   "http_proxy",
    "NO_PROXY",         "no_proxy",    "SSL_CERT_FILE", "SSL_CERT_DIR",
};

// Gives each test its own temporary directory and a path for the file in it. The process
// environment is shared by the tests of one run, so a test must pass the names it sets or checks
// to track(), or a value left by one could decide the outcome of another.
class EnvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char pattern[] = "/tmp/quenvo-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = (dir_ / ".env").string();
  }
  void TearDown() override {
    // Unsets the variables and does not bring back values from before the test. A name tracked
    // several times is harmless, since unsetting an absent variable succeeds.
    for (const std::string& name : touched_) ::unsetenv(name.c_str());
    fs::remove_all(dir_);
  }

  // The temporary stream is flushed and closed at the end of the statement, so the loader sees the
  // whole content. Each call replaces the previous content, and zero bytes are written too,
  // because the string's size counts.
  void writeFile(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  // Remembers a variable so that it is unset before and after the test.
  void track(const std::string& name) {
    ::unsetenv(name.c_str());
    touched_.push_back(name);
  }
  // Keeps an unset variable (nullopt) apart from one set to an empty text, which tests of skipped
  // and of emptied variables depend on.
  static std::optional<std::string> env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }

  fs::path dir_;
  std::string path_;
  std::vector<std::string> touched_;
};

TEST(EnvLineTest, LineForms) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> assignment;  // nullopt: the line makes none
  };
  using KV = std::pair<std::string, std::string>;
  // Only the first "=" splits, so "QV_A=a=b" gives "a=b". Quotes of both kinds are stripped from
  // the two ends in any mix, paired or not, while one inside the value stays. Spaces are trimmed
  // before the quotes, so those within quotes survive.
  const std::vector<Case> cases = {
      {"QV_A=value", KV{"QV_A", "value"}},
      {"  QV_A \t=  value  ", KV{"QV_A", "value"}},
      {"QV_A=\"value\"", KV{"QV_A", "value"}},
      {"QV_A='value'", KV{"QV_A", "value"}},
      {"QV_A=\"'value'\"", KV{"QV_A", "value"}},
      {"QV_A=\"value", KV{"QV_A", "value"}},
      {"QV_A=\"\"", KV{"QV_A", ""}},
      {"QV_A=\" value \"", KV{"QV_A", " value "}},
      {"QV_A=a=b", KV{"QV_A", "a=b"}},
      {"QV_A=", KV{"QV_A", ""}},
      {"\"QV_A\"=value", KV{"\"QV_A\"", "value"}},
      {"QV_A=it's", KV{"QV_A", "it's"}},
      {"QV_A='\"'x\"'\"", KV{"QV_A", "x"}},
      {"QV_A=a # note", KV{"QV_A", "a # note"}},
      {"=value", std::nullopt},
      {" \t=value", std::nullopt},
      {"QV_A value", std::nullopt},
      {"# QV_A=value", std::nullopt},
      {"   #QV_A=value", std::nullopt},
      {"", std::nullopt},
      {"export QV_A=value", KV{"export QV_A", "value"}},
      {"QV_A=\xC2\xA0value\xE3\x80\x80", KV{"QV_A", "value"}},          // Unicode white space trimmed
      {"QV_A=\xFFvalue\xFE", KV{"QV_A", "\xFFvalue\xFE"}},              // bytes kept as they are
      {"QV_A=value\r", KV{"QV_A", "value"}},                            // trimmed like other white space
      {"\xEF\xBB\xBFQV_A=value", KV{"\xEF\xBB\xBFQV_A", "value"}},      // a byte-order mark is no white space
      {"\xEF\xBB\xBF# QV_A=value", KV{"\xEF\xBB\xBF# QV_A", "value"}},  // ... so this is no comment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The parsed key and value are views into c.line, which outlives them here.
    const std::optional<EnvAssignment> parsed = parseEnvLine(c.line);
    // Has to be fatal: the comparisons below dereference c.assignment whenever the line parsed.
    ASSERT_EQ(parsed.has_value(), c.assignment.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->key, c.assignment->first);
      EXPECT_EQ(parsed->value, c.assignment->second);
    }
  }
}

TEST_F(EnvFileTest, OnlyTheClientsVariablesAreSet) {
  const std::vector<std::string> set(std::begin(clientVariables), std::end(clientVariables));
  // A file shared with other tools: their variables, and those other libraries read, are skipped.
  const std::vector<std::string> skipped = {
      "GCONV_PATH",    "ICU_DATA", "TZ",          "LOCALDOMAIN",        "LD_PRELOAD",   "RES_OPTIONS",
      "SSLKEYLOGFILE", "QV_OTHER", "https_PROXY", "export HTTPS_PROXY", "\"NO_PROXY\"", "\xEF\xBB\xBFSSL_CERT_DIR"};
  for (const std::string& name : set) track(name);
  for (const std::string& name : skipped) track(name);
  std::string content = "# shared with the folder's other tools\n";
  for (const std::string& name : skipped) content += name + "=\"skipped\"\n";
  for (const std::string& name : set) content += "  " + name + " = '\xFF" + name + "'\n";
  writeFile(content);
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  for (const std::string& name : set) {
    EXPECT_EQ(env(name), "\xFF" + name);
  }
  for (const std::string& name : skipped) {
    EXPECT_EQ(env(name), std::nullopt) << name;
  }

  // A skipped variable that the shell set keeps the shell's value.
  ::setenv("TZ", "UTC", 1);
  writeFile("TZ=:/etc/localtime\n");
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  EXPECT_EQ(env("TZ"), "UTC");
}

TEST_F(EnvFileTest, LaterLinesAndFileOverrideShell) {
  track("HTTPS_PROXY");
  track("NO_PROXY");
  ::setenv("HTTPS_PROXY", "shell", 1);
  ::setenv("NO_PROXY", "shell", 1);
  writeFile("HTTPS_PROXY=first\r\nHTTPS_PROXY=second\r\nNO_PROXY=");
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  EXPECT_EQ(env("HTTPS_PROXY"), "second");
  EXPECT_EQ(env("NO_PROXY"), "");
}

TEST_F(EnvFileTest, CarriageReturnAloneDoesNotEndALine) {
  track("NO_PROXY");
  track("QV_E");
  writeFile("NO_PROXY=one\rQV_E=two\r");
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  EXPECT_EQ(env("NO_PROXY"), "one\rQV_E=two");
}

TEST_F(EnvFileTest, MissingFileAndDanglingLinkAreSuccess) {
  EXPECT_TRUE(loadEnvFile((dir_ / "absent").c_str(), clientVariables).has_value());
  fs::create_symlink(dir_ / "nowhere", path_);
  EXPECT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
}

TEST_F(EnvFileTest, DirectoryAndOpenFailuresAreErrors) {
  fs::create_directory(path_);
  auto read = loadEnvFile(path_.c_str(), clientVariables);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "read " + path_ + ": is a directory");

  const std::string loop = (dir_ / "loop").string();
  fs::create_symlink(loop, loop);
  auto opened = loadEnvFile(loop.c_str(), clientVariables);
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
  ASSERT_EQ(::mknod(socketPath.c_str(), S_IFSOCK | 0600, 0), 0);  // what binding a Unix socket leaves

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
    const common::Status loaded = loadEnvFile(path.c_str(), clientVariables);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "open " + path + ": " + kind + ", não um arquivo comum");
  }
  ::close(terminal);

  // A device that reads at once is an empty file.
  EXPECT_TRUE(loadEnvFile("/dev/null", clientVariables).has_value());
}

TEST_F(EnvFileTest, VariablesThatMakeOpensslLoadCodeAreRefused) {
  for (const std::string name : {"OPENSSL_CONF", "OPENSSL_CONF_INCLUDE", "OPENSSL_MODULES", "OPENSSL_ENGINES"}) {
    // An empty value is refused too: an empty OPENSSL_CONF turns the system's configuration off.
    for (const std::string& assignment : {"  " + name + " = \"/tmp/x\"", name + "="}) {
      SCOPED_TRACE(assignment);
      track("HTTPS_PROXY");
      track("NO_PROXY");
      track(name);
      writeFile("HTTPS_PROXY=kept\n# note\n" + assignment + "\nNO_PROXY=never\n");
      const common::Status loaded = loadEnvFile(path_.c_str(), clientVariables);
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message, path_ + ": linha 3: " + name +
                                            " não pode ser definida no arquivo, só no ambiente (faz o OpenSSL "
                                            "carregar código ou configuração)");
      EXPECT_EQ(env("HTTPS_PROXY"), "kept");
      EXPECT_EQ(env(name), std::nullopt);
      EXPECT_EQ(env("NO_PROXY"), std::nullopt);
    }
  }
  // Names are compared exactly, as the library looks them up; other spellings are merely skipped.
  for (const std::string name : {"openssl_conf", "OPENSSL_CONFX", "\"OPENSSL_CONF\"", "export OPENSSL_CONF"}) {
    SCOPED_TRACE(name);
    track(name);
    writeFile(name + "=/tmp/x\n");
    ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
    EXPECT_EQ(env(name), std::nullopt);
  }
}

TEST_F(EnvFileTest, LineLengthLimit) {
  track("HTTPS_PROXY");
  track("HTTP_PROXY");
  track("NO_PROXY");
  const std::string key = "HTTPS_PROXY=";
  const std::string longest = key + std::string(maxEnvLineLength - key.size(), 'x');
  writeFile(longest + "\n");
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  EXPECT_EQ(env("HTTPS_PROXY")->size(), maxEnvLineLength - key.size());

  // The limit holds for lines that set nothing, skipped variables included.
  const std::string skipped = "QV_SKIPPED=" + std::string(maxEnvLineLength, 'x');
  for (const std::string& tooLong :
       {longest + "x", longest + "\r", "#" + std::string(maxEnvLineLength, ' '), skipped}) {
    track("HTTPS_PROXY");
    writeFile("HTTPS_PROXY=1\nHTTP_PROXY=2\n" + tooLong + "\nNO_PROXY=3\n");
    auto loaded = loadEnvFile(path_.c_str(), clientVariables);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().message.find("linha 3"), std::string::npos) << loaded.error().message;
    EXPECT_EQ(env("HTTPS_PROXY"), "1");
    EXPECT_EQ(env("HTTP_PROXY"), "2");
    EXPECT_EQ(env("NO_PROXY"), std::nullopt);
  }
}

TEST_F(EnvFileTest, FileSizeLimit) {
  // Comments up to the limit, then an assignment that ends exactly at it.
  const std::string last = "NO_PROXY=at-limit\n";
  std::string text;
  while (text.size() + last.size() < maxEnvFileSize) {
    text.append(std::string(std::min<std::size_t>(999, maxEnvFileSize - last.size() - text.size() - 1), '#'));
    text.push_back('\n');
  }
  text += last;
  ASSERT_EQ(text.size(), maxEnvFileSize);
  track("NO_PROXY");
  writeFile(text);
  ASSERT_TRUE(loadEnvFile(path_.c_str(), clientVariables).has_value());
  EXPECT_EQ(env("NO_PROXY"), "at-limit");

  // A byte more, and nothing of it is applied.
  track("NO_PROXY");
  writeFile("NO_PROXY=first\n" + text.substr(0, text.size() - last.size()) + "#" + last);
  const common::Status loaded = loadEnvFile(path_.c_str(), clientVariables);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message, "read " + path_ + ": arquivo grande demais (máximo de 1048576 bytes)");
  EXPECT_EQ(env("NO_PROXY"), std::nullopt);
}

TEST_F(EnvFileTest, ZeroByteIsRefusedAndEarlierLinesStay) {
  // Refused in any line, whether or not it names a variable that the file may set.
  for (const std::string& bad :
       {std::string("HTTP_PROXY=a\0b", 14), std::string("QV_J=a\0b", 8), std::string("QV\0J=ab", 7)}) {
    SCOPED_TRACE(bad);
    track("HTTPS_PROXY");
    track("HTTP_PROXY");
    track("NO_PROXY");
    writeFile("HTTPS_PROXY=kept\n" + bad + "\nNO_PROXY=never\n");
    auto loaded = loadEnvFile(path_.c_str(), clientVariables);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "setenv: invalid argument");
    EXPECT_EQ(env("HTTPS_PROXY"), "kept");
    EXPECT_EQ(env("HTTP_PROXY"), std::nullopt);
    EXPECT_EQ(env("NO_PROXY"), std::nullopt);
  }
}

}  // namespace

}  // namespace cli
