// Loading of libcurl with dlopen and resolution of the functions the transport calls.
#include "http/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace http {

namespace {

// Functions are bound when first called (RTLD_LAZY) rather than all at load: a request calls a few
// hundred of the thousands that libcurl and its ~30 libraries import. Libraries linked with -z now
// (libcurl, libssl and libcrypto among them) are bound at load all the same.
constexpr int loadFlags = RTLD_LAZY | RTLD_LOCAL;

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

Result<CurlLibrary> loadCurlLibrary(const char* fileName) {
  // The library stays loaded for the rest of the process: OpenSSL cannot be unloaded safely.
  void* handle = ::dlopen(fileName, loadFlags | RTLD_NODELETE);
  if (handle == nullptr) return fail(loaderError());
  CurlLibrary library{};
  const bool resolved = resolve(handle, "curl_global_init", library.globalInit) &&
                        resolve(handle, "curl_global_cleanup", library.globalCleanup) &&
                        resolve(handle, "curl_easy_init", library.easyInit) &&
                        resolve(handle, "curl_easy_setopt", library.easySetopt) &&
                        resolve(handle, "curl_easy_perform", library.easyPerform) &&
                        resolve(handle, "curl_easy_getinfo", library.easyGetinfo) &&
                        resolve(handle, "curl_easy_reset", library.easyReset) &&
                        resolve(handle, "curl_easy_cleanup", library.easyCleanup) &&
                        resolve(handle, "curl_easy_strerror", library.easyStrerror) &&
                        resolve(handle, "curl_slist_append", library.slistAppend) &&
                        resolve(handle, "curl_slist_free_all", library.slistFreeAll);
  if (!resolved) return fail(loaderError());
  // Optional: found through libcurl's own dependencies only when it is built on OpenSSL.
  if (!resolve(handle, "OPENSSL_init_crypto", library.opensslInitCrypto)) (void)::dlerror();
  return library;
}

}  // namespace http
