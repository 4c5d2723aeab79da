// Opening a shared library with dlopen and resolving its functions, with the loader's error text.
#pragma once

#include "common/error.h"

namespace common {

// Opens `fileName` with `flags` (dlopen's); the error message is the dynamic loader's.
Result<void*> openSharedLibrary(const char* fileName, int flags);

// The address of the function `name` in the library `handle`, or null, leaving the loader's error
// for sharedLibraryError.
void* findSharedLibrarySymbol(void* handle, const char* name);

// Whether the library whose name (its soname, as "libz.so.1") is `fileName` is loaded in the process
// already; it is not loaded if not.
bool isSharedLibraryLoaded(const char* fileName);

// The dynamic loader's last error text, cleared by reading it.
Error sharedLibraryError();

// Sets `out` to the function `name` of the library `handle`; false when there is none.
template <class Function>
bool resolveFunction(void* handle, const char* name, Function& out) {
  void* symbol = findSharedLibrarySymbol(handle, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace common
