// Checks that the receipt's amount text equals std::to_chars(fixed, 2) of the same double over
// every amount from -2·10⁷ to 2·10⁷ cents, 2·10⁷ random ones and the int64 extremes.
//
//   amount_text_check [RANDOM_COUNT]
//
// Prints how many amounts were compared and the first differences; exits 1 if there was one.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "commands/withdraw_receipt.h"

namespace {

std::string exactText(std::int64_t cents) {
  char buffer[64];
  const double reais = static_cast<double>(cents) / 100.0;
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, reais, std::chars_format::fixed, 2);
  return std::string(buffer, written.ptr);
}

struct Tally {
  unsigned long long compared = 0;
  unsigned long long different = 0;

  void compare(std::int64_t cents) {
    ++compared;
    const std::string shown = commands::formatCentsAsReais(cents);
    if (shown == exactText(cents)) return;
    if (++different <= 10) {
      std::printf("  %lld cents: %s, exact %s\n", static_cast<long long>(cents), shown.c_str(),
                  exactText(cents).c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const long long randomCount = argc > 1 ? std::atoll(argv[1]) : 20'000'000;
  Tally tally;
  for (std::int64_t cents = -20'000'000; cents <= 20'000'000; ++cents) tally.compare(cents);
  // Half uniform over int64 (nearly all beyond 2^53, where a double holds fewer cents than there are),
  // half spread over every magnitude.
  std::mt19937_64 random(20240611);
  for (long long i = 0; i < randomCount; ++i) {
    const std::uint64_t bits = random();
    if (i % 2 == 0) {
      tally.compare(static_cast<std::int64_t>(bits));
    } else {
      const auto magnitude = static_cast<std::int64_t>((bits >> 1) >> (bits % 63));
      tally.compare((bits & 1) != 0 ? -magnitude : magnitude);
    }
  }
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t step = 0; step < 1000; ++step) {
    tally.compare(max - step);
    tally.compare(-max - 1 + step);
  }
  std::printf("receipt amounts: %llu compared with std::to_chars(fixed, 2), %llu different\n", tally.compared,
              tally.different);
  return tally.different == 0 ? 0 : 1;
}
