// Loading of libcurl with dlopen and resolution of the functions the transport calls.
#include "http/curl_library.h"

#include <dlfcn.h>

#include "common/shared_library.h"

namespace http {

namespace {

// Functions are bound when first called (RTLD_LAZY) rather than all at load: a request calls a few
// hundred of the thousands that libcurl and its ~30 libraries import. Libraries linked with -z now
// (libcurl, libssl and libcrypto among them) are bound at load all the same.
constexpr int loadFlags = RTLD_LAZY | RTLD_LOCAL;

// The content decoders that libcurl is built with. It decodes deflate and gzip through zlib and br through
// brotli's decoder, libraries of their own that it brings into the process: the loader knows them by name
// at no cost. curl_version_info would say the same, but it asks every library that libcurl links for its
// version on the way, which maps pages of each (about 150 KiB of every run).
int decoderFeaturesOfLoadedLibraries() {
  int features = 0;
  if (common::isSharedLibraryLoaded("libz.so.1")) features |= CURL_VERSION_LIBZ;
  if (common::isSharedLibraryLoaded("libbrotlidec.so.1")) features |= CURL_VERSION_BROTLI;
  return features;
}

}  // namespace

common::Result<CurlLibrary> loadCurlLibrary(const char* fileName) {
  // The library stays loaded for the rest of the process: OpenSSL cannot be unloaded safely.
  common::Result<void*> handle = common::openSharedLibrary(fileName, loadFlags | RTLD_NODELETE);
  if (!handle) return handle.takeError();
  CurlLibrary library{};
  const bool resolved = common::resolveFunction(*handle, "curl_global_init", library.globalInit) &&
                        common::resolveFunction(*handle, "curl_global_cleanup", library.globalCleanup) &&
                        common::resolveFunction(*handle, "curl_easy_init", library.easyInit) &&
                        common::resolveFunction(*handle, "curl_easy_setopt", library.easySetopt) &&
                        common::resolveFunction(*handle, "curl_easy_getinfo", library.easyGetinfo) &&
                        common::resolveFunction(*handle, "curl_easy_cleanup", library.easyCleanup) &&
                        common::resolveFunction(*handle, "curl_easy_strerror", library.easyStrerror) &&
                        common::resolveFunction(*handle, "curl_slist_append", library.slistAppend) &&
                        common::resolveFunction(*handle, "curl_slist_free_all", library.slistFreeAll) &&
                        common::resolveFunction(*handle, "curl_multi_init", library.multiInit) &&
                        common::resolveFunction(*handle, "curl_multi_add_handle", library.multiAddHandle) &&
                        common::resolveFunction(*handle, "curl_multi_remove_handle", library.multiRemoveHandle) &&
                        common::resolveFunction(*handle, "curl_multi_perform", library.multiPerform) &&
                        common::resolveFunction(*handle, "curl_multi_poll", library.multiPoll) &&
                        common::resolveFunction(*handle, "curl_multi_info_read", library.multiInfoRead) &&
                        common::resolveFunction(*handle, "curl_multi_strerror", library.multiStrerror) &&
                        common::resolveFunction(*handle, "curl_multi_cleanup", library.multiCleanup);
  if (!resolved) return common::fail(common::sharedLibraryError());
  // Optional: found through libcurl's own dependencies only when it is built on OpenSSL.
  if (!common::resolveFunction(*handle, "OPENSSL_init_crypto", library.opensslInitCrypto))
    (void)common::sharedLibraryError();
  if (!common::resolveFunction(*handle, "SSL_CTX_set_msg_callback", library.sslCtxSetMsgCallback) ||
      !common::resolveFunction(*handle, "SSL_CTX_ctrl", library.sslCtxCtrl)) {
    library.sslCtxSetMsgCallback = nullptr;
    library.sslCtxCtrl = nullptr;
    (void)common::sharedLibraryError();
  }
  library.decoderFeatures = decoderFeaturesOfLoadedLibraries();
  return library;
}

}  // namespace http
