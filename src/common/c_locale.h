// The C library's "C" locale, for number texts that must read and print alike whatever the user's locale.
#pragma once

#include <locale.h>

namespace common {

// The "C" locale object: glibc hands out its built-in one, so nothing is allocated or freed. Null only
// where the C library cannot make it, and then the callers use the process's locale.
inline locale_t cLocale() { return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)); }

}  // namespace common
