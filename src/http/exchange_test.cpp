// Tests for the exchange against a plain-HTTP server on the loopback address.
#include "http/exchange.h"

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
#include <vector>

namespace http {

namespace {

// Accepts connections one after another; `serve` gets each connection's socket and closes it.
class LoopbackServer {
 public:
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
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(connection, &c, 1, 0) != 1) return false;
    head.push_back(c);
  }
  return true;
}

struct ReceivedRequest {
  std::string head;  // request line and headers
  std::string body;
};

// Reads one request, its body sized by Content-Length; false when the peer closed first.
bool readRequest(int connection, ReceivedRequest& out) {
  out = {};
  char c;
  while (!out.head.ends_with("\r\n\r\n")) {
    if (::recv(connection, &c, 1, 0) != 1) return false;
    out.head.push_back(c);
  }
  const std::size_t length = out.head.find("Content-Length: ");
  std::size_t remaining = length == std::string::npos ? 0 : std::stoul(out.head.substr(length + 16));
  for (; remaining > 0; --remaining) {
    if (::recv(connection, &c, 1, 0) != 1) return false;
    out.body.push_back(c);
  }
  return true;
}

class HttpExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);

  const Request request{
      "POST", server.url("/upload"), {{"Content-Type", "application/json"}}, std::string(64 << 20, 'x')};
  Result<Response> response = performExchange(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Post \"" + server.url("/upload") + "\": "))
      << response.error().message;

  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST_F(HttpExchangeTest, FollowsRedirectsOnTheSameConnectionUpToTheLimit) {
  std::atomic<int> requests = 0;
  std::atomic<int> connections = 0;
  LoopbackServer server([&](int connection) {
    ++connections;
    constexpr std::string_view answer = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved";
    while (readRequestHead(connection)) {
      ++requests;
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  });
  Result<Response> response = performExchange(Request{"GET", server.url("/first"), {}, std::nullopt});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"" + server.url("/next") + "\": stopped after 10 redirects");
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(connections, 1);
}

TEST_F(HttpExchangeTest, RedirectsChangeMethodAndBodyOnTheSameHandle) {
  std::vector<ReceivedRequest> received;
  LoopbackServer server([&](int connection) {
    ReceivedRequest request;
    while (readRequest(connection, request)) {
      received.push_back(request);
      const std::string path = request.head.substr(request.head.find(' ') + 1, 2);
      const std::string answer =
          path == "/a"   ? "HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"
          : path == "/b" ? "HTTP/1.1 303 See Other\r\nLocation: /c\r\nContent-Length: 2\r\n\r\nno"
          : path == "/c" ? "HTTP/1.1 308 Permanent Redirect\r\nLocation: /d\r\nContent-Length: 0\r\n\r\n"
                         : "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  });
  const Request request{"POST", server.url("/a"), {{"Content-Type", "application/json"}}, R"({"amount":1})"};
  Result<Response> response = performExchange(request);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "done");

  ASSERT_EQ(received.size(), 4u);
  const struct {
    std::string_view requestLine, body;
    bool hasContentType;
  } expected[] = {
      {"POST /a HTTP/1.1", R"({"amount":1})", true},
      {"POST /b HTTP/1.1", R"({"amount":1})", true},
      {"GET /c HTTP/1.1", "", false},
      {"GET /d HTTP/1.1", "", false},
  };
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_TRUE(received[i].head.starts_with(expected[i].requestLine)) << received[i].head;
    EXPECT_EQ(received[i].body, expected[i].body) << i;
    EXPECT_EQ(received[i].head.find("Content-Type: application/json") != std::string::npos, expected[i].hasContentType)
        << received[i].head;
    EXPECT_EQ(received[i].head.find("Content-Length") != std::string::npos, expected[i].hasContentType) << i;
    EXPECT_EQ(received[i].head.find("Expect:"), std::string::npos) << i;
  }
}

TEST_F(HttpExchangeTest, ReturnsTheFinalAnswerWithItsWholeBodyWhateverTheStatus) {
  LoopbackServer server([](int connection) {
    if (readRequestHead(connection)) {
      constexpr std::string_view answer = "HTTP/1.1 503 Unavailable\r\nConnection: close\r\n\r\nline 1\nline 2\n";
      ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(connection);
  });
  Result<Response> response = performExchange(Request{"GET", server.url("/x"), {}, std::nullopt});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "line 1\nline 2\n");
}

TEST_F(HttpExchangeTest, RefusedConnectionsAndBadHeadersNameMethodAndUrl) {
  Result<Response> refused = performExchange(Request{"GET", "http://127.0.0.1:1/x", {}, std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(R"(Get "http://127.0.0.1:1/x": )")) << refused.error().message;

  const Request injected{"POST", "http://127.0.0.1:1/x", {{"Authorization", "Bearer secret\r\nX: y"}}, ""};
  Result<Response> refusedHeader = performExchange(injected);
  ASSERT_FALSE(refusedHeader.has_value());
  EXPECT_EQ(refusedHeader.error().message,
            R"(Post "http://127.0.0.1:1/x": invalid header field value for "Authorization")");
}

}  // namespace

}  // namespace http
