// The clocks of a transfer and the callbacks that keep them (http/transfer_clocks.h).
#include "http/transfer_clocks.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

namespace http {

namespace {

// A TLS 1.3 server sends its session tickets after the handshake, as the request goes out. One that writes
// small records without TCP_NODELAY then holds each next record (the next ticket, the answer) back until
// the last one is acknowledged, and the kernel delays the acknowledgement of data that comes in just after
// data went out: 40 ms on every exchange. As a ticket is read its acknowledgement is due, and asking for an
// immediate ACK sends it at once.
void acknowledgeSessionTicketAtOnce(curl_socket_t socket) {
  const int on = 1;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

std::string timedOut(std::chrono::milliseconds total) {
  return "Operation timed out after " + std::to_string(total.count()) + " milliseconds";
}

std::optional<std::string> overdueAt(const TransferClocks& clocks, Clock::time_point now) {
  if (now >= clocks.deadline) return timedOut(clocks.total);
  if (clocks.handshakeDeadline && now >= *clocks.handshakeDeadline) return std::string("SSL connection timeout");
  return std::nullopt;
}

int pollMilliseconds(const TransferClocks& clocks, Clock::time_point now) {
  Clock::time_point next = clocks.deadline;
  if (clocks.handshakeDeadline) next = std::min(next, *clocks.handshakeDeadline);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
  return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 1000));
}

// Called by OpenSSL for each protocol message of a connection. The handshake is over at its second Finished
// message, whichever side sends it (TLS 1.2 and 1.3, full or resumed): through an https:// proxy, what follows
// the proxy's own handshake (the wait for the tunnel) counts against the whole exchange's limit alone.
void watchTlsMessages(int writing, int, int contentType, const void* bytes, std::size_t size, void*, void* user) {
  if (contentType != opensslHandshakeContent || size == 0) return;
  TransferWatch& watch = *static_cast<TransferWatch*>(user);
  const unsigned char type = *static_cast<const unsigned char*>(bytes);
  if (type == opensslNewSessionTicketMessage && writing == 0 && watch.socket != CURL_SOCKET_BAD) {
    acknowledgeSessionTicketAtOnce(watch.socket);
  }
  if (writing == 0 && type == opensslServerHelloMessage) watch.handshakes.serverHelloSeen = true;
  if (writing == 0 && type == opensslCertificateRequestMessage) watch.handshakes.certificateRequested = true;
  if (type == opensslFinishedMessage && ++watch.clocks.finishedMessages == 2) {
    watch.clocks.handshakeDeadline.reset();
  }
}

// Called with the TLS library's context of each new connection before its handshake starts, once the
// connection (and a proxy's tunnel) is up: the service's connection, or an https:// proxy's before it.
CURLcode adjustTlsContext(CURL*, void* sslContext, void* user) {
  TransferWatch& watch = *static_cast<TransferWatch*>(user);
  watch.clocks.handshakeDeadline = Clock::now() + watch.clocks.handshake;
  watch.clocks.finishedMessages = 0;
  watch.handshakes = {.started = watch.handshakes.started + 1};
  // libcurl sets a message callback of its own only for its verbose output, which is never on.
  if (const CurlLibrary& library = watch.library; library.sslCtxSetMsgCallback != nullptr) {
    library.sslCtxSetMsgCallback(sslContext, &watchTlsMessages);
    (void)library.sslCtxCtrl(sslContext, opensslSetMessageCallbackArgument, 0, user);
    // libcurl 8 gives CURLOPT_SSL_EC_CURVES to the service's connection alone (7.88 to a proxy's too): an
    // https:// proxy would otherwise be offered OpenSSL's own groups, hybrid and finite-field ones with them.
    if (library.sslCtxCtrl(sslContext, opensslSetGroupsList, 0, const_cast<char*>(tlsGroups)) != 1) {
      return CURLE_SSL_CIPHER;
    }
  }
  return CURLE_OK;
}

// Called each time libcurl has worked on the transfer, and for each byte of a proxy's answer to CONNECT,
// which it reads without returning.
int watchProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  TransferClocks& clocks = static_cast<TransferWatch*>(user)->clocks;
  try {
    clocks.overdue = overdueAt(clocks, Clock::now());
  } catch (const std::bad_alloc&) {
    return 1;  // stopped all the same, with libcurl's cause
  }
  return clocks.overdue ? 1 : 0;
}

}  // namespace http
