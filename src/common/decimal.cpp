// Reading decimal numbers as 64-bit floating-point values, told apart from those too large for one.
#include "common/decimal.h"

#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <string>

#include "common/c_locale.h"

namespace common {

std::optional<double> readDecimalDouble(std::string_view number) {
  // The C library's reader rounds exactly, as std::from_chars does, without the tables and the
  // allocator that libstdc++'s floating-point from_chars brings into every run. It reads in the "C"
  // locale, so that the point is a point whatever the process's locale.
  const std::string terminated(number);
  const locale_t c = cLocale();
  errno = 0;
  const double value = c != nullptr ? strtod_l(terminated.c_str(), nullptr, c) : strtod(terminated.c_str(), nullptr);
  if (errno == ERANGE) {
    if (std::isinf(value)) return std::nullopt;
    if (value == 0) return 0.0;  // below the smallest subnormal, whatever its sign
  }
  return value;
}

}  // namespace common
