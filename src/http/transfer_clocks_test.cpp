// Tests for the clocks of a transfer and the callbacks that keep them, fed as libcurl and OpenSSL would.
#include "http/transfer_clocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace http {

namespace {

using std::chrono::milliseconds;

constexpr int changeCipherSpecContent = 20;  // SSL3_RT_CHANGE_CIPHER_SPEC, whose one byte is 1
constexpr int recordHeaderContent = 256;     // SSL3_RT_HEADER: a record's header, its type first
constexpr unsigned char clientHello = 1, serverHello = 2, sessionTicket = 4, encryptedExtensions = 8, certificate = 11,
                        serverKeyExchange = 12, certificateRequest = 13, serverHelloDone = 14, certificateVerify = 15,
                        clientKeyExchange = 16, finished = 20;

// One protocol message as OpenSSL hands it to the message callback.
struct Message {
  bool writing;
  unsigned char type;
  int contentType = opensslHandshakeContent;
};

void deliver(TransferWatch& watch, const Message& message) {
  const unsigned char bytes[4] = {message.type, 0, 0, 0};
  watchTlsMessages(message.writing ? 1 : 0, 0x0304, message.contentType, bytes, sizeof bytes, nullptr, &watch);
}

class TransferClocksTest : public ::testing::Test {
 protected:
  CurlLibrary library{};  // no OpenSSL message callback to set
  TransferWatch watch{.library = library,
                      .clocks = {.total = milliseconds(15000),
                                 .handshake = milliseconds(10000),
                                 .deadline = Clock::now() + milliseconds(15000)}};
};

TEST_F(TransferClocksTest, TheHandshakeEndsAtItsSecondFinishedMessageWhicheverSideSendsIt) {
  const struct {
    const char* name;
    std::vector<Message> messages;  // the last one ends the handshake
    bool serverHelloSeen, certificateRequested;
  } cases[] = {
      {"TLS 1.2, full: the client's Finished first",
       {{true, clientHello},
        {false, serverHello},
        {false, certificate},
        {false, serverKeyExchange},
        {false, serverHelloDone},
        {true, clientKeyExchange},
        {true, 1, changeCipherSpecContent},
        {true, finished},
        {false, finished, recordHeaderContent},
        {false, 1, changeCipherSpecContent},
        {false, finished}},
       true,
       false},
      {"TLS 1.2, resumed: the server's Finished first",
       {{true, clientHello},
        {false, serverHello},
        {false, 1, changeCipherSpecContent},
        {false, finished},
        {true, 1, changeCipherSpecContent},
        {true, finished}},
       true,
       false},
      {"TLS 1.3, with a certificate request",
       {{true, clientHello},
        {false, serverHello},
        {false, encryptedExtensions},
        {false, certificateRequest},
        {false, certificate},
        {false, certificateVerify},
        {false, finished},
        {true, certificate},
        {true, finished}},
       true,
       true},
      {"TLS 1.3, resumed",
       {{true, clientHello}, {false, serverHello}, {false, finished}, {true, finished}},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watch.handshakes = {};
    EXPECT_EQ(adjustTlsContext(nullptr, nullptr, &watch), CURLE_OK);
    ASSERT_TRUE(watch.clocks.handshakeDeadline.has_value());
    for (std::size_t i = 0; i + 1 < c.messages.size(); ++i) deliver(watch, c.messages[i]);
    EXPECT_TRUE(watch.clocks.handshakeDeadline.has_value()) << "ended before the last message";
    deliver(watch, c.messages.back());
    EXPECT_FALSE(watch.clocks.handshakeDeadline.has_value());
    EXPECT_EQ(watch.handshakes.started, 1);
    EXPECT_EQ(watch.handshakes.serverHelloSeen, c.serverHelloSeen);
    EXPECT_EQ(watch.handshakes.certificateRequested, c.certificateRequested);
    // What follows (a TLS 1.3 session ticket, say) starts no clock again.
    deliver(watch, {false, sessionTicket});
    deliver(watch, {false, finished});
    EXPECT_FALSE(watch.clocks.handshakeDeadline.has_value());
  }
}

TEST_F(TransferClocksTest, EachNewConnectionStartsAHandshakeOfItsOwn) {
  // An https:// proxy's handshake, then the service's through its tunnel.
  const Clock::time_point before = Clock::now();
  ASSERT_EQ(adjustTlsContext(nullptr, nullptr, &watch), CURLE_OK);
  ASSERT_TRUE(watch.clocks.handshakeDeadline.has_value());
  EXPECT_GE(*watch.clocks.handshakeDeadline, before + watch.clocks.handshake);
  EXPECT_LE(*watch.clocks.handshakeDeadline, Clock::now() + watch.clocks.handshake);
  for (const Message& message :
       std::vector<Message>{{false, serverHello}, {false, certificateRequest}, {false, finished}, {true, finished}}) {
    deliver(watch, message);
  }
  EXPECT_FALSE(watch.clocks.handshakeDeadline.has_value());

  ASSERT_EQ(adjustTlsContext(nullptr, nullptr, &watch), CURLE_OK);
  EXPECT_TRUE(watch.clocks.handshakeDeadline.has_value());
  EXPECT_EQ(watch.handshakes.started, 2);
  EXPECT_FALSE(watch.handshakes.serverHelloSeen);
  EXPECT_FALSE(watch.handshakes.certificateRequested);
  // The proxy's two Finished messages do not count toward the service's handshake.
  deliver(watch, {false, finished});
  EXPECT_TRUE(watch.clocks.handshakeDeadline.has_value());
  deliver(watch, {true, finished});
  EXPECT_FALSE(watch.clocks.handshakeDeadline.has_value());
}

TEST_F(TransferClocksTest, OnlyTheServersMessagesMarkTheTrace) {
  ASSERT_EQ(adjustTlsContext(nullptr, nullptr, &watch), CURLE_OK);
  deliver(watch, {true, serverHello});
  deliver(watch, {true, certificateRequest});
  deliver(watch, {false, serverHello, recordHeaderContent});
  watchTlsMessages(0, 0x0304, opensslHandshakeContent, nullptr, 0, nullptr, &watch);  // nothing to read
  EXPECT_FALSE(watch.handshakes.serverHelloSeen);
  EXPECT_FALSE(watch.handshakes.certificateRequested);
  EXPECT_EQ(watch.clocks.finishedMessages, 0);
}

// What the fake SSL_CTX functions below were handed.
OpensslMessageCallback installedCallback = nullptr;
std::vector<std::pair<int, std::string>> controls;  // each command, with its argument's text or address
long controlResult = 1;

TEST_F(TransferClocksTest, EachTlsContextGetsTheMessageCallbackWithTheWatchAndTheGroups) {
  library.sslCtxSetMsgCallback = [](void*, OpensslMessageCallback callback) { installedCallback = callback; };
  library.sslCtxCtrl = [](void*, int command, long, void* pointer) {
    controls.emplace_back(command, command == opensslSetGroupsList
                                       ? static_cast<const char*>(pointer)
                                       : std::to_string(reinterpret_cast<std::uintptr_t>(pointer)));
    return controlResult;
  };
  int context = 0;
  ASSERT_EQ(adjustTlsContext(nullptr, &context, &watch), CURLE_OK);
  EXPECT_EQ(installedCallback, &watchTlsMessages);
  const std::vector<std::pair<int, std::string>> expected = {
      {opensslSetMessageCallbackArgument, std::to_string(reinterpret_cast<std::uintptr_t>(&watch))},
      {opensslSetGroupsList, "X25519:P-256:P-384:P-521"}};
  EXPECT_EQ(controls, expected);
  // Groups the TLS library refuses end the handshake before it starts.
  controlResult = 0;
  EXPECT_EQ(adjustTlsContext(nullptr, &context, &watch), CURLE_SSL_CIPHER);
  controlResult = 1;
}

TEST(TransferClocksWaitTest, LibcurlWaitsUntilTheNearerDeadlineAndNoLongerThanASecond) {
  const Clock::time_point now = Clock::now();
  using std::chrono::microseconds;
  const struct {
    const char* name;
    Clock::duration toDeadline;
    std::optional<Clock::duration> toHandshakeDeadline;
    int wait;
  } cases[] = {
      {"far deadline, no handshake", milliseconds(14000), std::nullopt, 1000},
      {"near deadline, no handshake", milliseconds(300), std::nullopt, 300},
      {"handshake's deadline nearer", milliseconds(5000), milliseconds(120), 120},
      {"exchange's deadline nearer", milliseconds(80), milliseconds(900), 80},
      {"both far", milliseconds(14000), milliseconds(9000), 1000},
      {"rounded up, never early", microseconds(1200), std::nullopt, 2},
      {"deadline passed", -milliseconds(5), std::nullopt, 0},
      {"handshake's deadline passed", milliseconds(5000), -milliseconds(5), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferClocks clocks{
        .total = milliseconds(15000), .handshake = milliseconds(10000), .deadline = now + c.toDeadline};
    if (c.toHandshakeDeadline) clocks.handshakeDeadline = now + *c.toHandshakeDeadline;
    EXPECT_EQ(pollMilliseconds(clocks, now), c.wait);
  }
}

TEST(TransferClocksOverdueTest, TheWholeExchangesLimitComesBeforeTheHandshakes) {
  const Clock::time_point now = Clock::now();
  const std::string timeout = "Operation timed out after 15000 milliseconds";
  const std::string handshake = "SSL connection timeout";
  const struct {
    const char* name;
    milliseconds toDeadline;
    std::optional<milliseconds> toHandshakeDeadline;
    std::optional<std::string> cause;
  } cases[] = {
      {"neither passed", milliseconds(1), milliseconds(1), std::nullopt},
      {"no handshake under way", milliseconds(1), std::nullopt, std::nullopt},
      {"the exchange's, at its deadline", milliseconds(0), std::nullopt, timeout},
      {"the handshake's, at its deadline", milliseconds(5000), milliseconds(0), handshake},
      {"the handshake's, past", milliseconds(5000), -milliseconds(3), handshake},
      {"both passed", -milliseconds(1), -milliseconds(2), timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferClocks clocks{
        .total = milliseconds(15000), .handshake = milliseconds(10000), .deadline = now + c.toDeadline};
    if (c.toHandshakeDeadline) clocks.handshakeDeadline = now + *c.toHandshakeDeadline;
    EXPECT_EQ(overdueAt(clocks, now), c.cause);
  }
  EXPECT_EQ(timedOut(milliseconds(2500)), "Operation timed out after 2500 milliseconds");
}

TEST_F(TransferClocksTest, TheProgressCallbackStopsTheTransferOnceAClockRunsOut) {
  EXPECT_EQ(watchProgress(&watch, 0, 0, 0, 0), 0);
  EXPECT_FALSE(watch.clocks.overdue.has_value());

  watch.clocks.handshakeDeadline = Clock::now() - milliseconds(1);
  EXPECT_EQ(watchProgress(&watch, 0, 0, 0, 0), 1);
  EXPECT_EQ(watch.clocks.overdue, "SSL connection timeout");

  watch.clocks.deadline = Clock::now() - milliseconds(1);
  EXPECT_EQ(watchProgress(&watch, 0, 0, 0, 0), 1);
  EXPECT_EQ(watch.clocks.overdue, "Operation timed out after 15000 milliseconds");
}

}  // namespace

}  // namespace http
