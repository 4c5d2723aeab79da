// Loading of ICU's common library with dlopen and resolution of the functions the text helpers call.
#include "common/icu_library.h"

#include <dlfcn.h>

#include "common/shared_library.h"

namespace common {

namespace {

// ICU's headers rename every function after the library's version (u_charType to u_charType_72), so
// the name to look up is the macro's expansion, whatever ICU the build is made against.
#define QUENVO_ICU_STRINGIZE(name) #name
#define QUENVO_ICU_SYMBOL(name) QUENVO_ICU_STRINGIZE(name)

// Bound at first call; RTLD_NODELETE because the library is never closed and its data stays mapped.
constexpr int loadFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE;

}  // namespace

Result<IcuLibrary> loadIcuLibrary(const char* fileName) {
  Result<void*> handle = openSharedLibrary(fileName, loadFlags);
  if (!handle) return handle.takeError();
  IcuLibrary library{};
  const bool resolved =
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(u_charType), library.charType) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(u_toupper), library.toUpper) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(u_foldCase), library.foldCase) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(u_errorName), library.errorName) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(uidna_openUTS46), library.idnaOpenUts46) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(uidna_close), library.idnaClose) &&
      resolveFunction(*handle, QUENVO_ICU_SYMBOL(uidna_nameToASCII_UTF8), library.idnaNameToAsciiUtf8);
  if (!resolved) return fail(sharedLibraryError());
  return library;
}

const Result<IcuLibrary>& icuLibrary() {
  // Set once, at the first call, and never changed: the loaded library is the process's for good.
  static const Result<IcuLibrary> library = loadIcuLibrary();
  return library;
}

}  // namespace common
