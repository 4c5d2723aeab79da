// The libcurl side of an exchange: options of each request, capture of the answer, the redirect loop.
#include "http/exchange.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "http/answer_capture.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/redirect.h"
#include "http/sigpipe_guard.h"
#include "http/trust_file.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

size_t captureBody(char* data, size_t size, size_t count, void* user) {
  const std::string_view bytes(data, size * count);
  // Any other count than the one given makes libcurl stop the transfer with a write error.
  return takeBodyBytes(*static_cast<AnswerCapture*>(user), bytes) ? bytes.size() : 0;
}

size_t captureHeader(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  return takeHeaderLine(*static_cast<AnswerCapture*>(user), line) ? line.size() : 0;
}

// The socket of the exchange's connection, as libcurl opened it; a redirect that reuses the
// connection keeps it, a new connection replaces it.
struct ConnectionSocket {
  curl_socket_t socket = CURL_SOCKET_BAD;
};

int noteSocket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<ConnectionSocket*>(user)->socket = socket;
  return CURL_SOCKOPT_OK;
}

// Called by libcurl each time it has worked on the transfer, before it waits again. A server that
// writes small records without TCP_NODELAY (TLS 1.3 session tickets, then the answer) holds the
// answer back until its tickets are acknowledged; with delayed ACKs that is a 40 ms wait on every
// exchange. Asking for an immediate ACK each time keeps the wait at one network round trip.
int acknowledgeAtOnce(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const curl_socket_t socket = static_cast<ConnectionSocket*>(user)->socket;
  if (socket != CURL_SOCKET_BAD) {
    const int on = 1;
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  return 0;  // never aborts the transfer
}

// Everything one request of the exchange needs alive while libcurl works on it.
struct Transfer {
  AnswerCapture capture;
  HeaderList headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// TLS 1.2 at least, up to the highest the TLS library offers (1.3, which it prefers).
constexpr long tlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);

Result<HeaderList> buildHeaderList(const CurlLibrary& library, const Request& request, std::string_view method) {
  HeaderList list(nullptr, HeaderListDeleter{&library});
  auto append = [&](const std::string& line) {
    curl_slist* extended = library.slistAppend(list.get(), line.c_str());
    if (extended == nullptr) return false;
    (void)list.release();
    list.reset(extended);
    return true;
  };
  for (const Header& header : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return fail(transportError(method, request.url, "out of memory"));
    }
  }
  // Send the body at once rather than waiting for a 100 Continue, and add no default Accept.
  if (!append("Expect:") || (!findHeader(request.headers, "Accept") && !append("Accept:"))) {
    return fail(transportError(method, request.url, "out of memory"));
  }
  return list;
}

// The trust store of the exchange. Unknown when libcurl cannot name its built-in store (before
// 7.84): then only SSL_CERT_FILE and SSL_CERT_DIR are passed on and libcurl keeps its own defaults.
std::optional<TrustLocations> trustLocationsOf(const CurlLibrary& library, CURL* easy, const Settings& settings) {
  char* systemFile = nullptr;
  char* systemDirectory = nullptr;
  if (library.easyGetinfo(easy, CURLINFO_CAINFO, &systemFile) != CURLE_OK ||
      library.easyGetinfo(easy, CURLINFO_CAPATH, &systemDirectory) != CURLE_OK) {
    return std::nullopt;
  }
  return trustLocationsFor(settings, systemFile, systemDirectory);
}

CURLcode configure(const CurlLibrary& library, CURL* easy, const Hop& hop, const ExchangePolicy& policy,
                   const std::optional<TrustLocations>& trust, long remainingMs, Transfer& transfer,
                   ConnectionSocket& connection) {
  const Request& request = hop.request;
  const Settings& settings = policy.settings;
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = library.easySetopt(easy, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, remainingMs);
  set(CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, static_cast<long>(policy.connect.count())));
  set(CURLOPT_PROXY, proxyForUrl(settings, hop.url).c_str());
  set(CURLOPT_NOPROXY, settings.noProxy.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, tlsVersions);
  set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
  set(CURLOPT_SSL_EC_CURVES, "X25519:P-256:P-384:P-521");
  if (trust) {
    const char* file = trust->file ? trust->file->c_str() : nullptr;
    const char* directory = trust->directory ? trust->directory->c_str() : nullptr;
    set(CURLOPT_CAINFO, file);
    set(CURLOPT_PROXY_CAINFO, file);
    set(CURLOPT_CAPATH, directory);
    set(CURLOPT_PROXY_CAPATH, directory);
  } else {
    if (settings.caFile) {
      set(CURLOPT_CAINFO, settings.caFile->c_str());
      set(CURLOPT_PROXY_CAINFO, settings.caFile->c_str());
    }
    if (settings.caDirectory) {
      set(CURLOPT_CAPATH, settings.caDirectory->c_str());
      set(CURLOPT_PROXY_CAPATH, settings.caDirectory->c_str());
    }
  }
  if (request.body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, transfer.headers.get());
  set(CURLOPT_WRITEFUNCTION, &captureBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer.capture));
  set(CURLOPT_HEADERFUNCTION, &captureHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer.capture));
  set(CURLOPT_ERRORBUFFER, transfer.errorBuffer);
  set(CURLOPT_SOCKOPTFUNCTION, &noteSocket);
  set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&connection));
  set(CURLOPT_XFERINFOFUNCTION, &acknowledgeAtOnce);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&connection));
  set(CURLOPT_NOPROGRESS, 0L);  // a progress function of our own: libcurl shows no meter
  return code;
}

long millisecondsLeft(Clock::time_point deadline) {
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

std::string timedOut(const ExchangePolicy& policy) {
  return "Operation timed out after " + std::to_string(policy.total.count()) + " milliseconds";
}

// At least the size of the request line and headers that go out for `hop`: the URL whole (its absolute
// form goes to a proxy), the Host line, our headers, and room for the few lines libcurl adds.
std::size_t requestHeadBound(const Hop& hop) {
  constexpr std::size_t libcurlLines = 256;
  std::size_t size =
      hop.request.method.size() + hop.request.url.size() + hop.url.host.size() + hop.url.port.size() + libcurlLines;
  for (const Header& header : hop.request.headers) size += header.name.size() + header.value.size() + 4;
  return size;
}

struct HopAnswer {
  int status = 0;
  std::string body;
  std::optional<std::string> location;
};

// Sends one request of the exchange (named by its first `method`) on `easy` before `deadline` and reads its
// whole answer. Whatever happens, the handle points at none of this request's objects when it returns.
Result<HopAnswer> performHop(const CurlLibrary& library, CURL* easy, std::string_view method, const Hop& hop,
                             const ExchangePolicy& policy, const std::optional<TrustLocations>& trust,
                             Clock::time_point deadline, ConnectionSocket& connection) {
  const std::string& url = hop.request.url;
  const long remainingMs = millisecondsLeft(deadline);
  if (remainingMs <= 0) return fail(transportError(method, url, timedOut(policy)));
  if (requestHeadBound(hop) > policy.maxRequestHeadBytes) {
    return fail(transportError(
        method, url,
        "request line and headers too large (over " + std::to_string(policy.maxRequestHeadBytes) + " bytes)"));
  }
  Transfer transfer;
  transfer.capture.maxBodyBytes = policy.maxBodyBytes;
  Result<HeaderList> headers = buildHeaderList(library, hop.request, method);
  if (!headers) return headers.takeError();
  transfer.headers = std::move(*headers);

  const OptionsReset reset(library, easy);
  if (CURLcode code = configure(library, easy, hop, policy, trust, remainingMs, transfer, connection);
      code != CURLE_OK) {
    return fail(
        transportError(method, url, std::string("failed to configure the HTTP client: ") + library.easyStrerror(code)));
  }
  if (CURLcode code = library.easyPerform(easy); code != CURLE_OK) {
    // An answer that our own checks refuse stops the transfer with libcurl's write error: our cause replaces it.
    const std::string cause = transfer.capture.failure          ? *transfer.capture.failure
                              : transfer.errorBuffer[0] != '\0' ? std::string(transfer.errorBuffer)
                                                                : std::string(library.easyStrerror(code));
    return fail(transportError(method, url, cause));
  }
  long status = 0;
  library.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return HopAnswer{static_cast<int>(status), std::move(transfer.capture.body), std::move(transfer.capture.location)};
}

Result<Response> runExchange(const CurlLibrary& library, const Hop& initial, const ExchangePolicy& policy) {
  const Clock::time_point deadline = Clock::now() + policy.total;
  // Declared before the handle, so that it outlives it.
  ConnectionSocket connection;
  const std::string_view method = initial.request.method;
  EasyHandle easy(library.easyInit(), EasyHandleDeleter{&library});
  if (!easy) return fail(transportError(method, initial.request.url, "failed to create the HTTP client"));

  const std::optional<TrustLocations> trust = trustLocationsOf(library, easy.get(), policy.settings);
  Hop current = initial;
  for (int requestsMade = 1;; ++requestsMade) {
    Result<HopAnswer> answer = performHop(library, easy.get(), method, current, policy, trust, deadline, connection);
    if (!answer) return answer.takeError();
    Result<std::optional<Hop>> next = nextRequestAfterAnswer(initial, current, requestsMade, policy.maxRequests,
                                                             answer->status, answer->location.value_or(""));
    if (!next) return next.takeError();
    if (!next->has_value()) return Response{answer->status, std::move(answer->body)};
    // The body of a redirect answer has been read in full and is dropped here.
    current = std::move(**next);
  }
}

}  // namespace

Result<Response> performExchange(const Request& request, const ExchangePolicy& policy) {
  if (Status checked = checkHeaderValues(request); !checked) return checked.takeError();
  Result<Hop> initial = firstHop(request);
  if (!initial) return initial.takeError();
  if (Status trusted = checkTrustFile(request, policy.settings); !trusted) return trusted.takeError();
  Result<CurlLibrary> library = loadCurlLibrary();
  if (!library) return fail(transportError(request.method, request.url, library.error().message));
  // libcurl's OpenSSL backend opens the file named by SSLKEYLOGFILE when it initialises and appends the
  // secrets of every TLS session to it: enough to decrypt a captured exchange, bearer credential included.
  // The client honours no debugging variable, wherever it was set (the shell or the environment file).
  (void)::unsetenv("SSLKEYLOGFILE");
  // OpenSSL's handler at exit would only free, piece by piece, memory that the process is about to
  // give back whole; it must be declined before libcurl initialises OpenSSL.
  if (library->opensslInitCrypto != nullptr) (void)library->opensslInitCrypto(opensslInitNoAtexit, nullptr);
  const CurlGlobalState global(*library);
  if (global.code() != CURLE_OK) {
    return fail(transportError(request.method, request.url, library->easyStrerror(global.code())));
  }
  return callWithSigpipeBlocked([&] { return runExchange(*library, *initial, policy); });
}

}  // namespace http
