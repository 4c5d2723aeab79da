// Loading of ICU's common library with dlopen and resolution of the functions the text helpers call.
#include "common/icu_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// ICU's headers rename every function after the library's version (u_charType to u_charType_72), so
// the name to look up is the macro's expansion, whatever ICU the build is made against.
#define QUENVO_ICU_STRINGIZE(name) #name
#define QUENVO_ICU_SYMBOL(name) QUENVO_ICU_STRINGIZE(name)

// Bound at first call; RTLD_NODELETE because the library is never closed and its data stays mapped.
constexpr int loadFlags = RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE;

template <class Function>
bool resolve(void* handle, const char* name, Function& out) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Function>(symbol);
  return true;
}

std::string loaderError() {
  const char* message = ::dlerror();
  return message != nullptr ? message : "dynamic loader error";
}

}  // namespace

Result<IcuLibrary> loadIcuLibrary(const char* fileName) {
  void* handle = ::dlopen(fileName, loadFlags);
  if (handle == nullptr) return fail(loaderError());
  IcuLibrary library{};
  const bool resolved = resolve(handle, QUENVO_ICU_SYMBOL(u_charType), library.charType) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(u_toupper), library.toUpper) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(u_foldCase), library.foldCase) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(u_errorName), library.errorName) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(uidna_openUTS46), library.idnaOpenUts46) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(uidna_close), library.idnaClose) &&
                        resolve(handle, QUENVO_ICU_SYMBOL(uidna_nameToASCII_UTF8), library.idnaNameToAsciiUtf8);
  if (!resolved) return fail(loaderError());
  return library;
}

const Result<IcuLibrary>& icuLibrary() {
  // Set once, at the first call, and never changed: the loaded library is the process's for good.
  static const Result<IcuLibrary> library = loadIcuLibrary();
  return library;
}
