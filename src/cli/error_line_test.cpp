// Tests for the error line: its exact bytes, however large the message and however the pipe takes it.
#include "cli/error_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace cli {

namespace {

// What writeErrorLine writes for `message` and `notice`, read back through a pipe.
std::string writtenLine(const std::string& message, const std::string& notice = "") {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  std::string read;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<size_t>(n));
  });
  writeErrorLine(ends[1], message, notice);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  return read;
}

TEST(ErrorLine, WholeLineWhateverItsSize) {
  for (const std::string& message :
       {std::string(), std::string("requisição falhou (400): x"), std::string(3 << 20, 'b') + "\xEF\xBF\xBD"}) {
    EXPECT_EQ(writtenLine(message), "Erro: " + message + "\n") << message.size();
    EXPECT_EQ(writtenLine(message, "Atenção: o saque pode ter sido feito"),
              "Erro: " + message + "\nAtenção: o saque pode ter sido feito\n")
        << message.size();
  }
}

}  // namespace

}  // namespace cli
