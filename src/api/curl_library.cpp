// Loading of libcurl with dlopen and resolution of the functions the transport calls.
#include "api/curl_library.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// libcurl's dependencies as Debian 12 ships them (libcurl4, the OpenSSL build), each after the
// libraries it needs. Opening them one by one in this order, before libcurl, gives each library a
// short symbol search list (itself and its own dependencies) instead of the whole tree of about 30
// libraries, which roughly halves the dynamic loader's work. A library that is not installed is
// skipped: libcurl then opens whatever it needs itself, as it would have without this list.
constexpr const char* curlDependencies[] = {
    "libnghttp2.so.14", "libunistring.so.2",   "libidn2.so.0",         "libffi.so.8",       "libp11-kit.so.0",
    "libtasn1.so.6",    "libnettle.so.8",      "libgmp.so.10",         "libhogweed.so.6",   "libgnutls.so.30",
    "libz.so.1",        "librtmp.so.1",        "libcrypto.so.3",       "libssh2.so.1",      "libpsl.so.5",
    "libssl.so.3",      "libkrb5support.so.0", "libk5crypto.so.3",     "libcom_err.so.2",   "libkeyutils.so.1",
    "libresolv.so.2",   "libkrb5.so.3",        "libgssapi_krb5.so.2",  "liblber-2.5.so.0",  "libsasl2.so.2",
    "libldap-2.5.so.0", "libzstd.so.1",        "libbrotlicommon.so.1", "libbrotlidec.so.1",
};

// Functions are bound when first called (RTLD_LAZY) rather than all at load: a request calls a few
// hundred of the tree's thousands. Libraries linked with -z now are bound at load all the same.
constexpr int loadFlags = RTLD_LAZY | RTLD_LOCAL;

void openDependencies() {
  for (const char* name : curlDependencies) {
    // Never closed: the libraries stay for the rest of the process, as libcurl does.
    (void)::dlopen(name, loadFlags);
  }
  (void)::dlerror();  // a missing dependency is not an error here
}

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
  if (std::strcmp(fileName, curlLibraryName) == 0 && ::dlopen(fileName, loadFlags | RTLD_NOLOAD) == nullptr) {
    openDependencies();
  }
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
                        resolve(handle, "curl_easy_cleanup", library.easyCleanup) &&
                        resolve(handle, "curl_easy_strerror", library.easyStrerror) &&
                        resolve(handle, "curl_slist_append", library.slistAppend) &&
                        resolve(handle, "curl_slist_free_all", library.slistFreeAll);
  if (!resolved) return fail(loaderError());
  // Optional: found through libcurl's own dependencies only when it is built on OpenSSL.
  if (!resolve(handle, "OPENSSL_init_crypto", library.opensslInitCrypto)) (void)::dlerror();
  return library;
}
