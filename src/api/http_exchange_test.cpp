// Tests for the exchange against a plain-HTTP server on the loopback address.
#include "api/http_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// Accepts connections one after another; `serve` gets each connection's socket and closes it.
class LoopbackServer {
 public:
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  explicit LoopbackServer(std::function<void(int)> serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        serve_(connection);
      }
    });
  }
  // The shutdown makes the blocked accept fail, which ends the thread's loop. The join also waits
  // for a `serve_` call still running, so a handler that never returns would hang the test here.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Reads up to the end of the request head; false when the peer closed first.
bool readRequestHead(int connection) {
  // Reading one byte at a time stops exactly after the blank line, so a request body or the next
  // request stays in the socket for later reads.
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(connection, &c, 1, 0) != 1) return false;
    head.push_back(c);
  }
  return true;
}

class HttpExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment of the test run could otherwise take the requests meant for
    // the loopback server.
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(HttpExchangeTest, APeerThatClosesWhileWeWriteGivesAnErrorAndNoSignal) {
  LoopbackServer server([](int connection) {
    readRequestHead(connection);
    const linger abortive{1, 0};  // reset rather than close, so that our writes fail at once
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(connection);
  });
  // With the default action, a SIGPIPE that got through would kill the whole test process, so
  // reaching the checks below is part of the proof.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);

  // 64 MiB is far more than the socket buffers normally hold, so the client is still writing when
  // the reset arrives.
  const HttpRequest request{
      "POST", server.url("/upload"), {{"Content-Type", "application/json"}}, std::string(64 << 20, 'x')};
  Result<HttpResponse> response = performExchange(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Post \"" + server.url("/upload") + "\": "))
      << response.error().message;

  // The exchange must also leave this thread's signal mask without SIGPIPE blocked.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST_F(HttpExchangeTest, FollowsRedirectsOnTheSameConnectionUpToTheLimit) {
  // The counters are atomic because the server's thread increments them while the test's thread
  // reads them.
  std::atomic<int> requests = 0;
  std::atomic<int> connections = 0;
  LoopbackServer server([&](int connection) {
    ++connections;
    // Content-Length matches the five bytes of "moved", so the client can tell where the answer
    // ends and keep the connection for the next request.
    constexpr std::string_view answer = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved";
    while (readRequestHead(connection)) {
      ++requests;
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  });
  Result<HttpResponse> response = performExchange(HttpRequest{"GET", server.url("/first"), {}, std::nullopt});
  ASSERT_FALSE(response.has_value());
  // The ten requests are /first and nine times /next. The tenth answer redirects once more, and
  // the error names the URL that was not requested.
  EXPECT_EQ(response.error().message, "Get \"" + server.url("/next") + "\": stopped after 10 redirects");
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(connections, 1);
}

TEST_F(HttpExchangeTest, ReturnsTheFinalAnswerWithItsWholeBodyWhateverTheStatus) {
  LoopbackServer server([](int connection) {
    if (readRequestHead(connection)) {
      // Without a Content-Length, only the closing of the connection marks the end of the body.
      constexpr std::string_view answer = "HTTP/1.1 503 Unavailable\r\nConnection: close\r\n\r\nline 1\nline 2\n";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  });
  Result<HttpResponse> response = performExchange(HttpRequest{"GET", server.url("/x"), {}, std::nullopt});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  // At this level a 503 is a result, not an error; sendAPIRequest is what turns 400 and above into
  // a failure.
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "line 1\nline 2\n");
}

TEST_F(HttpExchangeTest, RefusedConnectionsAndBadHeadersNameMethodAndUrl) {
  // The test relies on nothing listening on port 1 of the loopback address.
  Result<HttpResponse> refused = performExchange(HttpRequest{"GET", "http://127.0.0.1:1/x", {}, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(R"(Get "http://127.0.0.1:1/x": )")) << refused.error().message;

  // The line break in the value would start a second header, "X: y". The expected error names the
  // header but leaves out its value, so the credential does not appear in the message.
  const HttpRequest injected{"POST", "http://127.0.0.1:1/x", {{"Authorization", "Bearer secret\r\nX: y"}}, ""};
  Result<HttpResponse> refusedHeader = performExchange(injected);
  ASSERT_FALSE(refusedHeader.has_value());
  EXPECT_EQ(refusedHeader.error().message,
            R"(Post "http://127.0.0.1:1/x": invalid header field value for "Authorization")");
}

}  // namespace
