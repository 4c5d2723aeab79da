// Opening a shared library with dlopen and resolving its functions, with the loader's error text.
#include "common/shared_library.h"

#include <dlfcn.h>

namespace common {

Result<void*> openSharedLibrary(const char* fileName, int flags) {
  void* handle = ::dlopen(fileName, flags);
  if (handle == nullptr) return fail(sharedLibraryError());
  return handle;
}

void* findSharedLibrarySymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

bool isSharedLibraryLoaded(const char* fileName) {
  void* handle = ::dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    (void)::dlerror();
    return false;
  }
  (void)::dlclose(handle);  // gives back the reference that the look-up took
  return true;
}

Error sharedLibraryError() {
  const char* message = ::dlerror();
  return makeError(message != nullptr ? message : "dynamic loader error");
}

}  // namespace common
