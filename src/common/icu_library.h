// ICU's common library, loaded at the first text outside ASCII so that runs on ASCII never pay for it.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include "common/error.h"

namespace common {

// The ICU functions that the text helpers and host-name conversion call, resolved from the loaded library.
struct IcuLibrary {
  decltype(&u_charType) charType;
  decltype(&u_toupper) toUpper;
  decltype(&u_foldCase) foldCase;
  decltype(&u_errorName) errorName;
  decltype(&uidna_openUTS46) idnaOpenUts46;
  decltype(&uidna_close) idnaClose;
  decltype(&uidna_nameToASCII_UTF8) idnaNameToAsciiUtf8;
};

// The soname of the ICU that the build's headers describe.
inline constexpr const char* icuLibraryName = "libicuuc.so." U_ICU_VERSION_SHORT;

// Loads the library and resolves its functions under the names that the headers give them. The error
// message is the dynamic loader's, which names the library or the missing function.
Result<IcuLibrary> loadIcuLibrary(const char* fileName = icuLibraryName);

// The process's ICU, loaded at the first call; later calls return the same library, or the same error.
const Result<IcuLibrary>& icuLibrary();

}  // namespace common
