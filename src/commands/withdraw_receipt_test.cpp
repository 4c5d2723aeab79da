// Tests for the withdrawal receipt line and its amount in reais.
#include "commands/withdraw_receipt.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "common/signal_set.h"

namespace commands {

namespace {

TEST(FormatCentsAsReais, Table) {
  const struct {
    std::int64_t cents;
    std::string reais;
  } cases[] = {
      {1050, "10.50"},
      {5, "0.05"},
      {100000, "1000.00"},
      {-5, "-0.05"},
      {0, "0.00"},
      {-1, "-0.01"},
      {-100, "-1.00"},
      {123456789, "1234567.89"},
      // Beyond 2^53 the double cents / 100 is what gets rounded, ties to even.
      {100000000000000012, "1000000000000000.12"},
      {100000000000000037, "1000000000000000.38"},
      {-100000000000000012, "-1000000000000000.12"},
      {9007199254740993, "90071992547409.92"},  // 2^53 + 1 cents are 2^53 as a double
      {std::numeric_limits<std::int64_t>::max(), "92233720368547760.00"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547760.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCentsAsReais(c.cents), c.reais) << c.cents;
  }
}

// The shortest exact formatting of the double at two decimals, ties to even: the text the receipt has
// always shown.
std::string fixedTwoDecimals(std::int64_t cents) {
  char buffer[64];
  const double reais = static_cast<double>(cents) / 100.0;
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, reais, std::chars_format::fixed, 2);
  return std::string(buffer, written.ptr);
}

TEST(FormatCentsAsReais, SameTextAsExactFormattingOverWholeRanges) {
  std::size_t mismatches = 0;
  const auto compare = [&](std::int64_t cents) {
    if (formatCentsAsReais(cents) != fixedTwoDecimals(cents) && ++mismatches <= 10) {
      ADD_FAILURE() << cents << ": " << formatCentsAsReais(cents) << " against " << fixedTwoDecimals(cents);
    }
  };
  for (std::int64_t cents = -1'000'000; cents <= 1'000'000; ++cents) compare(cents);
  // Every magnitude up to the int64 extremes, where a double holds fewer cents than there are.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200'000; ++i) {
    const auto bits = random();
    compare(static_cast<std::int64_t>(bits >> (bits % 64)) * ((bits & 1) != 0 ? -1 : 1));
    compare(static_cast<std::int64_t>(random()));
  }
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t step = 0; step < 1000; ++step) {
    compare(max - step);
    compare(-max - 1 + step);
  }
  EXPECT_EQ(mismatches, 0u);
}

using Written = std::pair<std::string, int>;

// What writeWithdrawReceipt writes to a stream in memory, and its result.
std::pair<std::string, int> receiptOf(const withdrawResponse& withdrawal) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = ::open_memstream(&bytes, &size);
  const int result = writeWithdrawReceipt(stream, withdrawal);
  std::fclose(stream);
  std::string written(bytes, size);
  std::free(bytes);
  return {written, result};
}

TEST(WriteWithdrawReceipt, Lines) {
  withdrawResponse full;
  full.ID = "wd_1";
  full.Status = "PENDING";
  full.Amount = 1050;
  full.ReceiptURL = "https://r.example/1";
  EXPECT_EQ(receiptOf(full), Written("SUCESSO wd_1 status=PENDING amount=10.50 receipt=https://r.example/1\n", 0));

  withdrawResponse bare;
  bare.ID = "wd_2";
  EXPECT_EQ(receiptOf(bare), Written("SUCESSO wd_2 status= amount=0.00 receipt=\n", 0));
}

TEST(WriteWithdrawReceipt, AReceiptThatCannotBeWrittenGivesTheReason) {
  withdrawResponse withdrawal;
  withdrawal.ID = std::string(1 << 16, 'i');  // more than a stream buffer, so that writing starts at once
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(writeWithdrawReceipt(full, withdrawal), ENOSPC);
  std::fclose(full);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  const sigset_t pipeOnly = common::signalSetOf(SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  std::FILE* readerless = ::fdopen(ends[1], "w");
  withdrawal.ID = "wd_3";  // short: the failure comes with the flush
  EXPECT_EQ(writeWithdrawReceipt(readerless, withdrawal), EPIPE);
  std::fclose(readerless);
  const timespec noWait{0, 0};
  ::sigtimedwait(&pipeOnly, nullptr, &noWait);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

}  // namespace commands
