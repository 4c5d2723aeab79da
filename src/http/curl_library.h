// libcurl, loaded when the first request is made so that runs without a request never pay for it.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace http {

// OpenSSL's message callback: each protocol message that goes out (`writing`) or comes in on a connection.
using OpensslMessageCallback = void (*)(int writing, int version, int contentType, const void* bytes, std::size_t size,
                                        void* ssl, void* argument);

// The libcurl functions the transport uses, resolved from the loaded library.
struct CurlLibrary {
  decltype(&curl_global_init) globalInit;
  decltype(&curl_global_cleanup) globalCleanup;
  decltype(&curl_easy_init) easyInit;
  decltype(&curl_easy_setopt) easySetopt;
  decltype(&curl_easy_getinfo) easyGetinfo;
  decltype(&curl_easy_cleanup) easyCleanup;
  decltype(&curl_easy_strerror) easyStrerror;
  decltype(&curl_slist_append) slistAppend;
  decltype(&curl_slist_free_all) slistFreeAll;
  decltype(&curl_multi_init) multiInit;
  decltype(&curl_multi_add_handle) multiAddHandle;
  decltype(&curl_multi_remove_handle) multiRemoveHandle;
  decltype(&curl_multi_perform) multiPerform;
  decltype(&curl_multi_poll) multiPoll;
  decltype(&curl_multi_info_read) multiInfoRead;
  decltype(&curl_multi_strerror) multiStrerror;
  decltype(&curl_multi_cleanup) multiCleanup;
  // CURL_VERSION_LIBZ and CURL_VERSION_BROTLI, as curl_version_info's features would have them.
  int decoderFeatures;
  // OpenSSL's OPENSSL_init_crypto when libcurl is built on OpenSSL, else null.
  int (*opensslInitCrypto)(std::uint64_t options, const void* settings);
  // OpenSSL's SSL_CTX_set_msg_callback and SSL_CTX_ctrl, found with OPENSSL_init_crypto, else null.
  void (*sslCtxSetMsgCallback)(void* context, OpensslMessageCallback callback);
  long (*sslCtxCtrl)(void* context, int command, long number, void* pointer);
};

inline constexpr const char* curlLibraryName = "libcurl.so.4";

// OpenSSL's OPENSSL_INIT_NO_ATEXIT: no clean-up handler at process exit.
inline constexpr std::uint64_t opensslInitNoAtexit = 0x00080000;
// OpenSSL's SSL_CTRL_SET_MSG_CALLBACK_ARG, the command of SSL_CTX_set_msg_callback_arg.
inline constexpr int opensslSetMessageCallbackArgument = 16;
// OpenSSL's SSL_CTRL_SET_GROUPS_LIST, the command of SSL_CTX_set1_groups_list.
inline constexpr int opensslSetGroupsList = 92;
// The key-exchange groups every handshake offers, in OpenSSL's and libcurl's notation.
inline constexpr const char* tlsGroups = "X25519:P-256:P-384:P-521";
// OpenSSL's SSL3_RT_HANDSHAKE, SSL3_MT_FINISHED and SSL3_MT_NEWSESSION_TICKET: a handshake message, the
// type of a handshake's last one, and of a session ticket.
inline constexpr int opensslHandshakeContent = 22;
inline constexpr unsigned char opensslFinishedMessage = 20;
inline constexpr unsigned char opensslNewSessionTicketMessage = 4;
// SSL3_MT_SERVER_HELLO and SSL3_MT_CERTIFICATE_REQUEST: the server's answer to the client's hello, and its
// request for a client certificate.
inline constexpr unsigned char opensslServerHelloMessage = 2;
inline constexpr unsigned char opensslCertificateRequestMessage = 13;

// Loads the library (once per process; later calls find it loaded) and resolves its functions. The
// error message is the dynamic loader's, which names the library or the missing function.
common::Result<CurlLibrary> loadCurlLibrary(const char* fileName = curlLibraryName);

}  // namespace http
