// The libcurl side of an exchange: the session's options, each request's options and answer, the redirect loop.
//
// Which mechanism holds which limit of the policy (http/policy.h):
// - The whole exchange (`total`, 15 s) and each TLS handshake (`handshake`, 10 s, from the moment libcurl
//   hands over the connection's TLS context to the second Finished message that OpenSSL's message callback
//   sees): two clocks, looked at in two places. The exchange's own loop around libcurl's steps
//   (driveTransfer) waits on the sockets no longer than the nearer deadline and looks at both after each
//   wait; the progress callback looks at them inside libcurl's steps, which may read a proxy's answer to
//   CONNECT, or a body that keeps coming, without returning. libcurl's own timer is not used: its cause
//   would be worded otherwise, and our clocks come first.
// - A call that blocks inside a library, where neither place is reached (OpenSSL opening a pipe among the
//   trust store's files): the backstop timer, which ends the process `total + backstopMargin` (15.5 s)
//   after the exchange started, with the time limit's error line.
// - The requests (`maxRequests`) and each request's head (`maxRequestHeadBytes`): checked before each
//   request goes out. Each answer's header fields and body (`maxHeaderBytes`, `maxBodyBytes`): the capture
//   callbacks, as the bytes come in; libcurl caps a single header line (CURL_MAX_HTTP_HEADER) on its own.
#include "http/exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/redaction.h"
#include "common/signal_notice.h"
#include "http/answer_capture.h"
#include "http/content_coding.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/proxy_auth.h"
#include "http/proxy_notice.h"
#include "http/proxy_secrets.h"
#include "http/redirect.h"
#include "http/tls_notice.h"
#include "http/transfer_clocks.h"
#include "http/trust_file.h"
#include "http/url.h"

namespace http {

namespace {

constexpr long proxyAuthenticationRequired = 407;

constexpr std::string_view refusedNotSentAgain =
    "the server refused the request (HTTP/2 REFUSED_STREAM), and it was not sent again";

// Runs `take` on the capture inside a libcurl callback: nothing may unwind through libcurl, which is C, so
// running out of memory stops the transfer with that cause instead.
template <class Take>
bool takeWithoutThrowing(AnswerCapture& capture, Take take) {
  try {
    return take(capture);
  } catch (const std::bad_alloc&) {
    capture.held.failure = "out of memory";
    return false;
  }
}

size_t captureBody(char* data, size_t size, size_t count, void* user) {
  const std::string_view bytes(data, size * count);
  // Any other count than the one given makes libcurl stop the transfer with a write error.
  const auto take = [bytes](AnswerCapture& capture) { return takeBodyBytes(capture, bytes); };
  return takeWithoutThrowing(*static_cast<AnswerCapture*>(user), take) ? bytes.size() : 0;
}

size_t captureHeader(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  const auto take = [line](AnswerCapture& capture) { return takeHeaderLine(capture, line); };
  return takeWithoutThrowing(*static_cast<AnswerCapture*>(user), take) ? line.size() : 0;
}

// The body of one request, handed to libcurl once. There is no way back: libcurl rewinds a body only to
// send the request again on its own (after a reused connection died, say), and a payment must never go
// twice without the user knowing, so such a rewind fails the transfer instead.
struct BodySource {
  std::string_view bytes;
};

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  std::string_view& rest = static_cast<BodySource*>(user)->bytes;
  const std::size_t given = std::min(rest.size(), size * count);
  std::memcpy(buffer, rest.data(), given);
  rest.remove_prefix(given);
  return given;
}

// Everything the exchange keeps from its first request to its last. The easy handle's callbacks are given
// the session, the clocks' callbacks its watch. Members are destroyed in reverse order of declaration: the
// handles, declared last, are cleaned up first (the multi handle before the easy one), while the rest of
// the session, at which their options point, still exists.
struct Session {
  const CurlLibrary& library;
  const ExchangePolicy& policy;
  Delivery* delivery;          // null when the caller does not ask
  common::Backstop& backstop;  // ends the run should a library call block past the limits
  std::optional<TrustLocations> trust;
  std::vector<std::string> decodableCodings;  // the content codings that the answers may come in
  TransferWatch watch;
  std::string previousHost{};   // of the request before, as its URL names it
  bool requestWentOut = false;  // the transfer under way sent its request (the pre-request callback ran)
  // The authentication method that each proxy (its address URL) took in this exchange, once it took another
  // than the first: a later request through it goes with that method at once.
  std::vector<std::pair<std::string, unsigned long>> proxyMethods{};
  EasyHandle easy;
  MultiHandle multi;
};

int noteSocket(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<Session*>(user)->watch.socket = socket;
  return CURL_SOCKOPT_OK;
}

// libcurl's pre-request callback: the connection is ready, its handshake done, and the request is about to
// go out on it.
int beforeRequestIsSent(void* user, char*, char*, int, int) {
  Session& session = *static_cast<Session*>(user);
  session.watch.clocks.handshakeDeadline.reset();
  session.requestWentOut = true;
  if (Delivery* delivery = session.delivery; delivery != nullptr) delivery->sent.store(true);
  return CURL_PREREQFUNC_OK;
}

// Detaches, when it goes, the easy handle's options that point at one request's objects: the handle keeps
// nothing that points at a request gone.
class TransferOptionsDetacher {
 public:
  TransferOptionsDetacher(const CurlLibrary& library, CURL* easy) : library_(library), easy_(easy) {}
  TransferOptionsDetacher(const TransferOptionsDetacher&) = delete;
  TransferOptionsDetacher& operator=(const TransferOptionsDetacher&) = delete;
  ~TransferOptionsDetacher() {
    for (const CURLoption option :
         {CURLOPT_HTTPHEADER, CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_READDATA, CURLOPT_ERRORBUFFER}) {
      (void)library_.easySetopt(easy_, option, static_cast<void*>(nullptr));
    }
  }

 private:
  const CurlLibrary& library_;
  CURL* easy_;
};

// Of one request of the exchange: the `Hop` (http/redirect.h) is the request with its parsed URL; a
// `Transfer` holds what libcurl needs alive while it carries one attempt at it; its `HopAnswer` is the
// answer with its Location; the final hop's `Response` goes back to the caller.
//
// Everything one request of the exchange needs alive while libcurl works on it. Members go in reverse
// order: the attachment first, which stops the transfer where it stands, then the detacher, so that the
// handle's options never point at the members above it once they are gone.
struct Transfer {
  AnswerCapture capture;
  HeaderList headers;
  BodySource body;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  TransferOptionsDetacher detacher;
  std::optional<MultiAttachment> attachment{};
};

// TLS 1.2 at least, up to the highest the TLS library offers (1.3, which it prefers). The upper bound is
// CURL_SSLVERSION_MAX_DEFAULT spelt out: curl.h makes it from an enumerator of another enum, whose
// conversion g++ reports.
constexpr long tlsVersions = long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1} << 16);
static_assert((long{CURL_SSLVERSION_TLSv1} << 16) == long{CURL_SSLVERSION_MAX_DEFAULT});

common::Result<HeaderList> buildHeaderList(const CurlLibrary& library, const Request& request,
                                           std::string_view method) {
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
      return common::fail(transportError(method, request.url, "out of memory"));
    }
  }
  // Send the body at once rather than waiting for a 100 Continue, and add no default Accept.
  if (!append("Expect:") || (!findHeader(request.headers, "Accept") && !append("Accept:"))) {
    return common::fail(transportError(method, request.url, "out of memory"));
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

// Sets an option while every earlier one succeeded; `code` keeps the first failure.
struct OptionSetter {
  const CurlLibrary& library;
  CURL* easy;
  CURLcode code = CURLE_OK;
  template <class Value>
  void operator()(CURLoption option, Value value) {
    if (code == CURLE_OK) code = library.easySetopt(easy, option, value);
  }
};

// The options that hold for every request of the exchange: security, trust store, callbacks.
CURLcode setSessionOptions(Session& session) {
  const Settings& settings = session.policy.settings;
  void* const callbacks = &session;
  void* const clocks = &session.watch;
  OptionSetter set{session.library, session.easy.get()};
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  // The exceptions are applied when each request's proxy is chosen, never by libcurl's own reading.
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, tlsVersions);
  set(CURLOPT_PROXY_SSLVERSION, tlsVersions);
  set(CURLOPT_SSL_EC_CURVES, tlsGroups);  // an https:// proxy's: adjustTlsContext
  if (const std::optional<TrustLocations>& trust = session.trust) {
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
  set(CURLOPT_WRITEFUNCTION, &captureBody);
  set(CURLOPT_HEADERFUNCTION, &captureHeader);
  set(CURLOPT_READFUNCTION, &readBody);
  set(CURLOPT_SOCKOPTFUNCTION, &noteSocket);
  set(CURLOPT_SOCKOPTDATA, callbacks);
  set(CURLOPT_SSL_CTX_FUNCTION, &adjustTlsContext);
  set(CURLOPT_SSL_CTX_DATA, clocks);
  set(CURLOPT_PREREQFUNCTION, &beforeRequestIsSent);
  set(CURLOPT_PREREQDATA, callbacks);
  set(CURLOPT_XFERINFOFUNCTION, &watchProgress);
  set(CURLOPT_XFERINFODATA, clocks);
  set(CURLOPT_NOPROGRESS, 0L);  // a progress function of our own: libcurl shows no meter
  // At its clean-up libcurl would otherwise wait for a name lookup that never ends.
  set(CURLOPT_QUICK_EXIT, 1L);
  return set.code;
}

// The options of one request: its URL, proxy, method and body, and where the answer goes.
// libcurl gets the proxy's address and credentials apart: it never reads a proxy URL's user information.
// `proxyMethod` is the one authentication method (CURLAUTH_*) the proxy gets, or none: with one method
// alone, libcurl sends its credentials with the first request (Basic, NTLM, Negotiate) instead of asking
// without them first, and Negotiate takes its ticket from the credential cache, whatever user is given.
CURLcode setTransferOptions(Session& session, const Hop& hop, const std::optional<ProxyEndpoint>& proxy,
                            unsigned long proxyMethod, Transfer& transfer) {
  const Request& request = hop.request;
  OptionSetter set{session.library, session.easy.get()};
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROXY, proxy ? proxyAddressUrl(*proxy).c_str() : "");
  // libcurl authenticates only when it has credentials: ":" stands for those of Kerberos.
  const std::string credentials = !proxy                              ? std::string()
                                  : proxy->user                       ? proxyCredentials(*proxy)
                                  : proxyMethod == CURLAUTH_NEGOTIATE ? std::string(":")
                                                                      : std::string();
  set(CURLOPT_PROXYUSERPWD, credentials.empty() ? nullptr : credentials.c_str());
  set(CURLOPT_PROXYAUTH, proxyMethod != CURLAUTH_NONE ? proxyMethod : CURLAUTH_BASIC);
  // The codings that the client decodes are asked for; libcurl decodes an answer in any coding it knows.
  set(CURLOPT_ACCEPT_ENCODING, acceptEncoding(transfer.capture.limits.decodableCodings).c_str());
  if (request.body) {
    // A request with a body goes on a connection of its own: libcurl sends a request again on a new
    // connection when a reused one ends without an answer, even after the whole request went out.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_READDATA, static_cast<void*>(&transfer.body));
  } else {
    // libcurl sends plain-HTTP requests for any host on one connection to a proxy, and a reused connection
    // keeps what it learnt of the host before (an IPv6 literal's brackets on the Host line): another host
    // gets a connection of its own.
    const bool otherHostOverProxy = proxy && hop.url.scheme == "http" && hop.url.host != session.previousHost;
    set(CURLOPT_FRESH_CONNECT, otherHostOverProxy ? 1L : 0L);
    set(CURLOPT_HTTPGET, 1L);
  }
  session.previousHost = hop.url.host;
  set(CURLOPT_HTTPHEADER, transfer.headers.get());
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer.capture));
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer.capture));
  set(CURLOPT_ERRORBUFFER, transfer.errorBuffer);
  return set.code;
}

// The error line of a run that the backstop ends while `method` to `url` is under way.
std::string backstopLine(std::string_view method, std::string_view url, std::chrono::milliseconds total) {
  std::string line(common::errorLinePrefix);
  line.append(transportError(method, url, timedOut(total)).message).push_back('\n');
  return line;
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

// Runs the transfer attached to the session's multi handle until libcurl is done with it or one of the
// clocks runs out, and returns libcurl's result for it. The loop is ours rather than curl_easy_perform's
// so that it wakes at the handshake's deadline: libcurl's own waits last up to a second while nothing
// comes, and a stalled handshake would run that much past its limit.
common::Result<CURLcode> driveTransfer(Session& session) {
  const CurlLibrary& library = session.library;
  CURLM* const multi = session.multi.get();
  for (;;) {
    int running = 0;
    if (CURLMcode code = library.multiPerform(multi, &running); code != CURLM_OK) {
      return common::fail(std::string(library.multiStrerror(code)));
    }
    if (running == 0) break;
    const Clock::time_point now = Clock::now();
    if ((session.watch.clocks.overdue = overdueAt(session.watch.clocks, now))) return CURLE_OPERATION_TIMEDOUT;
    if (CURLMcode code = library.multiPoll(multi, nullptr, 0, pollMilliseconds(session.watch.clocks, now), nullptr);
        code != CURLM_OK) {
      return common::fail(std::string(library.multiStrerror(code)));
    }
  }
  int left = 0;
  while (CURLMsg* message = library.multiInfoRead(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == session.easy.get()) return message->data.result;
  }
  return CURLE_OK;
}

// The answer to one hop: what the exchange returns should it be the final one, and the Location that a
// redirect goes on with.
struct HopAnswer {
  Response response;
  std::optional<std::string> location;
};

// CURLE_TOO_LARGE, from libcurl 8.6 on.
constexpr int curlTooLarge = 100;

// libcurl's own message for a transfer it ended with `code`, as it wrote it.
std::string_view libcurlMessage(const CurlLibrary& library, CURLcode code, const Transfer& transfer) {
  return transfer.errorBuffer[0] != '\0' ? std::string_view(transfer.errorBuffer) : library.easyStrerror(code);
}

// Whether libcurl ended the transfer (`code`) because a header line of the answer passed its limit: it says
// so without a message, as out of memory (up to 8.5) or as too large, while the header block is still
// coming, which it can only be once the request went out (`requestSent`).
bool headerLineTooLong(CURLcode code, const Transfer& transfer, bool requestSent) {
  return (code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == curlTooLarge) && transfer.errorBuffer[0] == '\0' &&
         !transfer.capture.reading.headerBlockEnded && requestSent;
}

// The cause of a transfer that libcurl ended with `code`, when our own checks and clocks did not stop it:
// libcurl's message, which may quote what a peer sent, with `secrets` taken out; or a clearer one of our
// own where libcurl's misleads.
std::string libcurlCause(const CurlLibrary& library, CURLcode code, const Transfer& transfer, bool requestSent,
                         const common::Secrets& secrets) {
  const AnswerCapture& capture = transfer.capture;
  // A transfer coding besides chunked: libcurl 7 fails to decode it before the capture's own refusal, and
  // libcurl 8 refuses it as it reads the field, before the capture sees it.
  if (code == CURLE_BAD_CONTENT_ENCODING && capture.held.transferCoding) {
    return unsupportedTransferCodingCause(capture, *capture.held.transferCoding);
  }
  if (code == CURLE_BAD_CONTENT_ENCODING && capture.held.undecodableCoding) return undecodableCodingCause(capture);
  if (code == CURLE_BAD_CONTENT_ENCODING) {
    if (const std::optional<std::string> coding = transferCodingRefusedIn(libcurlMessage(library, code, transfer))) {
      return unsupportedTransferCodingCause(capture, *coding);
    }
  }
  if (headerLineTooLong(code, transfer, requestSent)) {
    return "response header line too long (" + std::to_string(CURL_MAX_HTTP_HEADER) + " bytes or more)";
  }
  // readBody refuses to rewind: on a connection of its own, libcurl wants to send a body again only when the
  // server refused its stream unprocessed (HTTP/2 REFUSED_STREAM), and its own words name the rewind instead.
  if (code == CURLE_SEND_FAIL_REWIND) return std::string(refusedNotSentAgain);
  return common::redactedCopy(libcurlMessage(library, code, transfer), secrets);
}

// The methods of the challenge of a proxy that answered `status`: in Proxy-Authenticate (407), or, from a
// proxy that answers 401 to CONNECT, in WWW-Authenticate.
unsigned long offeredProxyMethods(const Session& session, long status) {
  long offered = 0;
  long offeredAsServer = 0;
  (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
  if (status == 401) (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_HTTPAUTH_AVAIL, &offeredAsServer);
  return static_cast<unsigned long>(offered | offeredAsServer);
}

// The transport error of a request to `hop` through `proxy`, with a notice line when libcurl ended the
// transfer (`code`, `message` as libcurl wrote it) because of the proxy. Once our own checks or clocks
// stopped the transfer, theirs is the cause.
common::Error proxiedFailure(const Session& session, const Hop& hop, const ProxyEndpoint& proxy, CURLcode code,
                             std::optional<std::string_view> message, unsigned long triedMethod, common::Error error) {
  if (message) {
    TunnelOutcome outcome{.code = code, .message = *message, .triedMethod = triedMethod};
    curl_off_t serviceHandshake = 0;
    (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_HTTP_CONNECTCODE, &outcome.connectStatus);
    (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_APPCONNECT_TIME_T, &serviceHandshake);
    outcome.serviceHandshakeDone = serviceHandshake > 0;
    outcome.offeredMethods = offeredProxyMethods(session, outcome.connectStatus);
    (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_PROXY_ERROR, &outcome.socksError);
    // A redirected request's host is the server's text.
    std::string target = hop.url.host + ":" + std::string(portOf(hop.url));
    if (hop.fromPeer) common::redactSecrets(target, hop.request.secrets);
    if (const std::optional<std::string> notice = proxyFailureNotice(proxy, target, outcome)) {
      error = common::withNotice(std::move(error), *notice);
    }
  }
  return error;
}

// `error` with the notice that explains a failed TLS handshake of `hop`'s request, when there is one: the
// first handshake through an https:// proxy is the proxy's.
common::Error withTlsNotice(const Session& session, const Hop& hop, const std::optional<ProxyEndpoint>& proxy,
                            CURLcode code, std::string_view message, common::Error error) {
  const HandshakeTrace& trace = session.watch.handshakes;
  if (trace.started == 0) return error;
  const bool proxyHandshake = proxy && proxy->scheme == "https" && trace.started == 1;
  // A redirected request's host is the server's text.
  std::string server = hop.url.host + ":" + std::string(portOf(hop.url));
  if (hop.fromPeer) common::redactSecrets(server, hop.request.secrets);
  const std::string peer = proxyHandshake ? "O proxy " + proxyAuthority(*proxy) : "O servidor " + server;
  const std::optional<std::string> notice =
      tlsFailureNotice(peer, {code, message, trace.serverHelloSeen, trace.certificateRequested});
  return notice ? common::withNotice(std::move(error), *notice) : error;
}

// One request of the exchange as it is tried: the hop (named by the exchange's first `method`), the proxy it
// goes through, and the proxy authentication method it goes with.
struct HopAttempt {
  std::string_view method;
  std::string url;  // as errors show it
  const Hop& hop;
  const std::optional<ProxyEndpoint>& proxy;
  bool httpProxy = false;
  bool hasUser = false;           // the proxy's URL names a user
  std::string proxyAddress{};     // the proxy's address URL, the key of `Session::proxyMethods`
  bool methodLearned = false;     // an earlier request of the exchange learned the proxy's method
  unsigned long proxyMethod = 0;  // the method of this transfer
  bool retried = false;           // this is the transfer that goes once more
};

// What a hop whose transfer libcurl ended with `done` (not CURLE_OK) comes to, once the proxy is not asked
// again: an error, or the status of an answer whose body could not be decoded. `ours`: one of our own
// checks or clocks stopped the transfer.
common::Result<HopAnswer> failedHop(Session& session, const HopAttempt& attempt, const Transfer& transfer,
                                    CURLcode done, bool ours) {
  const CurlLibrary& library = session.library;
  const Hop& hop = attempt.hop;
  const std::optional<ProxyEndpoint>& proxy = attempt.proxy;
  const AnswerCapture& capture = transfer.capture;
  // libcurl out of memory, for what it says: the run's out-of-memory error, as for our own allocations.
  if (!ours && done == CURLE_OUT_OF_MEMORY && transfer.errorBuffer[0] == '\0' &&
      !headerLineTooLong(done, transfer, session.requestWentOut)) {
    return common::fail(std::string(common::outOfMemoryMessage));
  }
  const std::string cause = capture.held.failure ? *capture.held.failure
                            : session.watch.clocks.overdue
                                ? *session.watch.clocks.overdue
                                : libcurlCause(library, done, transfer, session.requestWentOut, hop.request.secrets);
  // A body that cannot be decoded leaves the answer's status standing: a refusal stays one. Not so a
  // transfer coding, which libcurl 8 refuses before the header block ends.
  const bool undecodable =
      capture.reading.headerBlockEnded && !session.watch.clocks.overdue && !capture.held.transferCoding &&
      (capture.held.failure ? capture.held.undecodableCoding.has_value() : done == CURLE_BAD_CONTENT_ENCODING);
  if (long status = 0; undecodable &&
                       library.easyGetinfo(session.easy.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                       status >= 400) {
    return HopAnswer{.response = {.status = static_cast<int>(status), .body = {}, .unreadableBody = cause},
                     .location = std::nullopt};
  }
  common::Error error = transportError(attempt.method, attempt.url, cause);
  if (!ours)
    error = withTlsNotice(session, hop, proxy, done, libcurlMessage(library, done, transfer), std::move(error));
  if (proxy) {
    const std::optional<std::string_view> message =
        ours ? std::nullopt : std::optional<std::string_view>(libcurlMessage(library, done, transfer));
    error = proxiedFailure(session, hop, *proxy, done, message, attempt.proxyMethod, std::move(error));
  }
  return common::fail(std::move(error));
}

// A request that the proxy refused, when it may go once more: the proxy method to go with.
struct GoAgainWith {
  unsigned long proxyMethod;
};

// What one transfer of a hop comes to: the hop's answer or failure, or going once more.
using Attempt = std::variant<common::Result<HopAnswer>, GoAgainWith>;

// The method to go once more with, after the proxy answered `status`, already set on the handle; none once
// the hop went again, or when the handle refuses it.
std::optional<unsigned long> nextProxyMethod(Session& session, const HopAttempt& attempt, long status) {
  if (!attempt.httpProxy || attempt.retried) return std::nullopt;
  const std::optional<unsigned long> next =
      proxyRetryMethod(status, offeredProxyMethods(session, status), attempt.proxyMethod, attempt.hasUser);
  // One that this libcurl was built without is refused by the option.
  if (!next || session.library.easySetopt(session.easy.get(), CURLOPT_PROXYAUTH, *next) != CURLE_OK) {
    return std::nullopt;
  }
  return next;
}

// Points the handle at `transfer`'s objects and adds it to the multi handle, with the clocks and the record
// of whether the request went out started anew.
common::Status startTransfer(Session& session, const HopAttempt& attempt, Transfer& transfer) {
  const CurlLibrary& library = session.library;
  const auto configureFailure = [&](std::string_view reason) {
    return common::fail(
        transportError(attempt.method, attempt.url, "failed to configure the HTTP client: " + std::string(reason)));
  };
  if (CURLcode code = setTransferOptions(session, attempt.hop, attempt.proxy, attempt.proxyMethod, transfer);
      code != CURLE_OK) {
    return configureFailure(library.easyStrerror(code));
  }
  transfer.attachment.emplace(library, session.multi.get(), session.easy.get());
  if (CURLMcode code = transfer.attachment->code(); code != CURLM_OK) {
    return configureFailure(library.multiStrerror(code));
  }
  session.watch.clocks.overdue.reset();
  session.watch.clocks.handshakeDeadline.reset();
  session.watch.handshakes = {};
  session.requestWentOut = false;
  return {};
}

// A transfer that libcurl ended with `done` (not CURLE_OK): the hop's failure, or going once more when the
// proxy refused the tunnel's authentication.
Attempt transferEndedInError(Session& session, const HopAttempt& attempt, const Transfer& transfer, CURLcode done) {
  // An answer that our own checks refuse stops the transfer with libcurl's write error, and one of our
  // clocks with its callback error: our cause replaces libcurl's.
  const bool ours = transfer.capture.held.failure || session.watch.clocks.overdue;
  if (!ours && !session.requestWentOut) {
    long connectStatus = 0;
    (void)session.library.easyGetinfo(session.easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    // The tunnel was refused: nothing of the request has gone out (see performHop).
    if (const std::optional<unsigned long> next = nextProxyMethod(session, attempt, connectStatus)) {
      return GoAgainWith{*next};
    }
  }
  return failedHop(session, attempt, transfer, done, ours);
}

// A transfer that libcurl ended well: the hop's answer, or going once more when the proxy refused a plain
// request without a body.
Attempt transferAnswered(Session& session, const HopAttempt& attempt, Transfer& transfer) {
  // libcurl takes the end of the connection for the end of a header block; whatever that block said (a
  // status, a redirect), the answer is cut.
  if (!transfer.capture.reading.headerBlockEnded) {
    return common::fail(transportError(attempt.method, attempt.url, "connection ended inside the response headers"));
  }
  long status = 0;
  session.library.easyGetinfo(session.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (attempt.httpProxy && attempt.retried && status != proxyAuthenticationRequired && !attempt.methodLearned) {
    session.proxyMethods.emplace_back(attempt.proxyAddress, attempt.proxyMethod);
  }
  HopAnswer answer{.response = {.status = static_cast<int>(status), .body = std::move(transfer.capture.held.body)},
                   .location = std::move(transfer.capture.held.location)};
  // A plain request through the proxy: a 407 is the proxy's own answer to it.
  if (attempt.httpProxy && attempt.hop.url.scheme == "http" && status == proxyAuthenticationRequired) {
    if (const std::optional<unsigned long> next = nextProxyMethod(session, attempt, status)) {
      // One with a body never goes again (see performHop).
      if (!attempt.hop.request.body) return GoAgainWith{*next};
      answer.response.notice = bodyNotSentAgainNotice(*attempt.proxy, *next);
    } else {
      answer.response.notice =
          proxyAuthenticationNotice(*attempt.proxy, offeredProxyMethods(session, status), attempt.proxyMethod);
    }
  }
  return answer;
}

// One transfer of the hop, with the proxy method `attempt.proxyMethod`.
Attempt attemptHop(Session& session, const HopAttempt& attempt) {
  const ExchangePolicy& policy = session.policy;
  const Request& request = attempt.hop.request;
  common::Result<HeaderList> headers = buildHeaderList(session.library, request, attempt.method);
  if (!headers) return headers.takeError();
  Transfer transfer{
      .capture = {.limits = {.maxBodyBytes = policy.maxBodyBytes,
                             .maxHeaderBytes = policy.maxHeaderBytes,
                             .decodableCodings = session.decodableCodings,
                             .secrets = &request.secrets}},
      .headers = std::move(*headers),
      .body = {.bytes = request.body ? std::string_view(*request.body) : std::string_view()},
      .detacher = {session.library, session.easy.get()},
  };
  if (common::Status started = startTransfer(session, attempt, transfer); !started) return started.takeError();
  common::Result<CURLcode> done = driveTransfer(session);
  if (!done) return common::fail(transportError(attempt.method, attempt.url, done.error().message));
  if (*done != CURLE_OK) return transferEndedInError(session, attempt, transfer, *done);
  return transferAnswered(session, attempt, transfer);
}

// Sends one request of the exchange (named by its first `method`) and reads its whole answer. Whatever
// happens, the handle points at none of this request's objects when it returns.
//
// Through an HTTP proxy that refuses the first request's authentication (Basic with the URL's user, or
// none) and offers a better method in its challenge, the request is made once more with that method alone
// (http/proxy_auth.h). For a tunnel this is safe for money: while the proxy refuses CONNECT, nothing of the
// request to the service has gone out (the pre-request callback has not run), so the second CONNECT
// repeats no payment. With one method set, libcurl runs its exchanges (Digest's challenge, NTLM's three
// messages, Negotiate's token) within that one transfer, on one connection, which NTLM and Negotiate need.
// A plain http:// request goes to the proxy itself: one without a body may go again; one with a body
// never does, since the body went out with the first.
common::Result<HopAnswer> performHop(Session& session, std::string_view method, const Hop& hop) {
  const ExchangePolicy& policy = session.policy;
  const std::string url = shownUrl(hop);
  if (Clock::now() >= session.watch.clocks.deadline) {
    return common::fail(transportError(method, url, timedOut(policy.total)));
  }
  const common::Result<std::optional<ProxyEndpoint>> proxy = proxyForUrl(policy.settings, hop.url);
  if (!proxy) return common::fail(proxy.error());
  if (requestHeadBound(hop) > policy.maxRequestHeadBytes) {
    return common::fail(transportError(
        method, url,
        "request line and headers too large (over " + std::to_string(policy.maxRequestHeadBytes) + " bytes)"));
  }
  session.backstop.setLine(backstopLine(method, url, policy.total));
  const bool hasUser = *proxy && (*proxy)->user.has_value();
  std::string proxyAddress = *proxy ? proxyAddressUrl(**proxy) : std::string();
  const auto learned =
      std::ranges::find(session.proxyMethods, proxyAddress, &std::pair<std::string, unsigned long>::first);
  HopAttempt attempt{
      .method = method,
      .url = url,
      .hop = hop,
      .proxy = *proxy,
      .httpProxy = *proxy && isHttpProxy(**proxy),
      .hasUser = hasUser,
      .proxyAddress = std::move(proxyAddress),
      .methodLearned = learned != session.proxyMethods.end(),
      .proxyMethod = learned != session.proxyMethods.end() ? learned->second : firstProxyMethod(hasUser),
  };
  Attempt done = attemptHop(session, attempt);
  // nextProxyMethod offers none once the hop went again: at most two transfers.
  while (const GoAgainWith* again = std::get_if<GoAgainWith>(&done)) {
    attempt.proxyMethod = again->proxyMethod;
    attempt.retried = true;
    done = attemptHop(session, attempt);
  }
  return std::get<common::Result<HopAnswer>>(std::move(done));
}

// Where the exchange tells, as it goes, how far it got: the caller's record of the delivery (null when the
// caller does not ask), and the backstop, whose line names the request under way.
struct Reporting {
  Delivery* delivery;
  common::Backstop& backstop;
};

common::Result<Response> runExchange(const CurlLibrary& library, const Hop& initial, const ExchangePolicy& policy,
                                     Reporting reporting) {
  const std::string_view method = initial.request.method;
  EasyHandle easy(library.easyInit(), EasyHandleDeleter{&library});
  MultiHandle multi(library.multiInit(), MultiHandleDeleter{&library});
  if (!easy || !multi) {
    return common::fail(transportError(method, initial.request.url, "failed to create the HTTP client"));
  }
  std::optional<TrustLocations> trust = trustLocationsOf(library, easy.get(), policy.settings);
  Session session{
      .library = library,
      .policy = policy,
      .delivery = reporting.delivery,
      .backstop = reporting.backstop,
      .trust = std::move(trust),
      .decodableCodings = decodableCodings(library.decoderFeatures),
      .watch = {.library = library,
                .clocks = {.total = policy.total,
                           .handshake = policy.handshake,
                           .deadline = Clock::now() + policy.total}},
      .easy = std::move(easy),
      .multi = std::move(multi),
  };
  if (CURLcode code = setSessionOptions(session); code != CURLE_OK) {
    return common::fail(
        transportError(method, initial.request.url,
                       std::string("failed to configure the HTTP client: ") + library.easyStrerror(code)));
  }

  Hop current = initial;
  for (int requestsMade = 1;; ++requestsMade) {
    common::Result<HopAnswer> answer = performHop(session, method, current);
    if (!answer) return answer.takeError();
    common::Result<std::optional<Hop>> next = nextRequestAfterAnswer(
        initial, current, requestsMade, policy.maxRequests, answer->response.status, answer->location.value_or(""));
    if (!next) return next.takeError();
    if (!next->has_value()) {
      // A redirected request carries a body only when every redirect before it kept the first one's.
      if (Delivery* delivery = session.delivery; delivery != nullptr) {
        delivery->status = answer->response.status;
        delivery->answeredBodyRequest = current.request.body.has_value();
      }
      return std::move(answer->response);
    }
    // The body of a redirect answer has been read in full and is dropped here.
    current = std::move(**next);
  }
}

}  // namespace

common::Result<Response> performExchange(const Request& request, const ExchangePolicy& policy, Delivery* delivery) {
  if (common::Status checked = checkHeaderValues(request); !checked) return checked.takeError();
  common::Result<Hop> initial = firstHop(request);
  if (!initial) return initial.takeError();
  addProxySecrets(initial->request.secrets, policy.settings);
  if (common::Status trusted = checkTrustFile(request, policy.settings); !trusted) return trusted.takeError();
  // Our clocks are looked at between libcurl's steps; a call that blocks inside a library (OpenSSL opening a
  // pipe, say) escapes them. The backstop ends the run a little after the limit all the same.
  common::Result<common::Backstop> backstop = common::Backstop::arm(
      policy.total + policy.backstopMargin, backstopLine(request.method, request.url, policy.total));
  if (!backstop) return common::fail(transportError(request.method, request.url, backstop.error().message));
  common::Result<CurlLibrary> library = loadCurlLibrary();
  if (!library) return common::fail(transportError(request.method, request.url, library.error().message));
  // libcurl's OpenSSL backend opens the file named by SSLKEYLOGFILE when it initialises and appends the
  // secrets of every TLS session to it: enough to decrypt a captured exchange, bearer credential included.
  // The client honours no debugging variable, wherever it was set (the shell or the environment file).
  (void)::unsetenv("SSLKEYLOGFILE");
  // OpenSSL's handler at exit would only free, piece by piece, memory that the process is about to
  // give back whole; it must be declined before libcurl initialises OpenSSL.
  if (library->opensslInitCrypto != nullptr) (void)library->opensslInitCrypto(opensslInitNoAtexit, nullptr);
  const CurlGlobalState global(*library);
  if (global.code() != CURLE_OK) {
    return common::fail(transportError(request.method, request.url, library->easyStrerror(global.code())));
  }
  // OpenSSL writes to its socket with write(), which raises SIGPIPE when the peer has gone: only those are
  // dropped (libcurl sees EPIPE), and one sent from outside still ends the run.
  const common::OwnSigpipeDrop ownSigpipes;
  return runExchange(*library, *initial, policy, {delivery, *backstop});
}

}  // namespace http
