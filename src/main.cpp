// Entry point of quenvo-cli: start-up, the usage text, dispatch of the command word and the error exit.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/broken_pipe.h"
#include "cli/core_dumps.h"
#include "cli/env_file.h"
#include "cli/error_line.h"
#include "cli/terminate_line.h"
#include "commands/checkpix.h"
#include "commands/environment.h"
#include "commands/pix.h"
#include "commands/withdraw.h"
#include "common/error.h"
#include "common/output_check.h"
#include "common/signal_notice.h"

namespace {

constexpr std::string_view usageText =
    "Uso:\n"
    "  quenvo-cli pix <valor> <descrição opcional> <tempo em segundos>\n"
    "  quenvo-cli withdraw <valor> <tipo de chave> <chave> <descrição opcional>\n"
    "  quenvo-cli checkpix <pix_id>\n"
    "\n"
    "Certifique-se de definir TORVELIN_API_KEY no ambiente.";

using CommandHandler = common::Status (*)(std::span<const std::string> args);

struct Command {
  std::string_view word;
  CommandHandler handler;  // null for the help words
};

constexpr Command commandTable[] = {
    {"-h", nullptr},
    {"help", nullptr},
    {"--help", nullptr},
    {"pix", commands::runPixCommand},
    {"withdraw", commands::runWithdrawCommand},
    {"checkpix", commands::runCheckPixCommand},
};

void printUsage() {
  std::fwrite(usageText.data(), 1, usageText.size(), stdout);
  std::fputc('\n', stdout);
}

[[noreturn]] void exitWithError(const common::Error& error) {
  std::fflush(stdout);
  {
    // The error line and its notices go whole: a signal waits for them, and says nothing of its own.
    const common::FinalLineHoldThenDefaultSignals hold;
    cli::writeErrorLine(fileno(stderr), error.message, error.notice);
  }
  std::exit(1);
}

}  // namespace

// The whole run, from start-up to the exit status.
static int run(int argc, char** argv) {
  cli::writeLineOnTerminate();
  // The key is in the environment from the start: no core file may ever hold it.
  if (common::Status forbidden = cli::forbidCoreDumps(); !forbidden) {
    exitWithError(common::wrapError("falha ao impedir core dumps", std::move(forbidden).error()));
  }
  // A reader that goes away must end the run through SIGPIPE, even when the parent ignored or blocked it.
  cli::restoreBrokenPipeSignal();

  // The file sets only the variables that the commands read: those of the libraries are the shell's to set.
  if (common::Status loaded = cli::loadEnvFile(".env", commands::environmentVariables()); !loaded) {
    exitWithError(common::wrapError("falha ao carregar .env", std::move(loaded).error()));
  }
  if (argc < 2) {
    printUsage();
    return 1;
  }

  const std::string_view word = argv[1];
  for (const Command& command : commandTable) {
    if (command.word != word) continue;
    if (command.handler == nullptr) {
      printUsage();
    } else {
      const std::vector<std::string> args(argv + 2, argv + argc);
      if (common::Status done = command.handler(args); !done) exitWithError(done.error());
    }
    // A result that never reached its reader must not pass for success.
    if (common::Status written = common::flushOutput(stdout); !written) exitWithError(written.error());
    return 0;
  }
  exitWithError(common::makeError("comando desconhecido: " + std::string(word)));
}

int main(int argc, char** argv) {
  // Memory running out anywhere ends the run as a failure, not through std::terminate (status 134, and
  // SIGABRT). Only the transport's callbacks (which libcurl's C frames must not be unwound through) and
  // withdraw (which must say whether its payout may have been made) catch it before this.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing here allocates: the message is a constant and stdout's buffer already exists.
    constexpr std::string_view message = "Erro: memória insuficiente\n";
    std::fflush(stdout);
    const common::FinalLineHoldThenDefaultSignals hold;
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 1;
  }
}
