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
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http {

namespace {

// Accepts connections and serves each on a thread of its own; `serve` gets the connection's socket and
// closes it.
class LoopbackServer {
 public:
  // The port is left at zero in the bind, so the kernel picks a free one and getsockname reads it
  // back. The socket listens before the constructor returns, so a client may connect at once: the
  // kernel queues connections until the thread accepts them.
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
    // Started last, when every member it uses has been constructed. The loop ends when accept
    // fails, which the destructor brings about by shutting the listener down.
    thread_ = std::thread([this] {
      for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        const std::lock_guard<std::mutex> guard(threadsLock_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve_(connection); });
      }
    });
  }
  // Returns only after each handler thread has ended. Tests rely on this: counters, vectors and
  // locks that a handler captures by reference are declared before the server, so they outlive its
  // threads.
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // With the accept thread joined, nothing can add to connections_ or threads_ any more, so the
    // loops below walk them without the lock.
    thread_.join();
    // Connections the client left open in its cache would keep their threads reading.
    for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    for (std::thread& thread : threads_) thread.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex threadsLock_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// One request as the server saw it. The head keeps its closing blank line, and the body is empty
// when the request named no length.
struct ReceivedRequest {
  std::string head;  // request line and headers
  std::string body;
};

// Reads the requests that arrive on one connection, one after another.
class RequestReader {
 public:
  // Borrows the socket, which the handler still has to close. Use one reader for the whole life of
  // a kept-open connection: bytes received past one request wait in its buffer, and a second
  // reader would miss them.
  explicit RequestReader(int connection) : connection_(connection) {}

  // Reads the next request head, and no body; false when the peer closed first.
  bool readHead(std::string& head) {
    // The blank line may be split across two receives, so the search runs over everything buffered
    // after each fill, not over the newest chunk alone.
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    // The 4 keeps the blank line in the head. What follows it, the start of a body or of another
    // request, stays buffered for the next call.
    head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return true;
  }

  // Reads the next request, its body sized by Content-Length; false when the peer closed first.
  bool read(ReceivedRequest& out) {
    // Handlers pass the same object for each request, so it is cleared first and nothing of the
    // previous request shows through.
    out = {};
    if (!readHead(out.head)) return false;
    // The name is matched in exactly this spelling, and 16 is the length of "Content-Length: "
    // with its space. For "Content-Length: 12\r\n" the conversion starts at the 1 and stops at the
    // carriage return, giving 12. Without the header the size is 0 and no body is awaited.
    const std::size_t length = out.head.find("Content-Length: ");
    const std::size_t size = length == std::string::npos ? 0 : std::stoul(out.head.substr(length + 16));
    while (buffer_.size() < size) {
      if (!fill()) return false;
    }
    out.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return true;
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t received = ::recv(connection_, chunk, sizeof chunk, 0);
    // Zero is an orderly close and a negative value an error such as a reset; both mean that no
    // further request can be read, which ends the handlers' loops.
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  int connection_;
  std::string buffer_;
};

// MSG_NOSIGNAL turns a write to a client that has gone into a failed call instead of a SIGPIPE,
// which could end the whole test process. The result is dropped: a handler that loops learns of
// the closed connection at its next read.
void send(int connection, std::string_view answer) { ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL); }

// The limits of a run, without proxies and with the system trust store: the environment plays no part.
ExchangePolicy testPolicy() { return ExchangePolicy{}; }

TEST(HttpExchangeTest, APeerThatClosesWhileWeWriteGivesAnErrorAndNoSignal) {
  LoopbackServer server([](int connection) {
    std::string head;
    // Only the head is awaited, so nearly all of the upload is still to come when the connection
    // is reset.
    RequestReader(connection).readHead(head);
    const linger abortive{1, 0};  // reset rather than close, so that our writes fail at once
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(connection);
  });
  // The default action of SIGPIPE ends the process. Setting it here makes a signal that slips out
  // of the exchange kill the test run instead of being ignored unnoticed.
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaultAction, nullptr);

  // 64 MiB is far more than the socket buffers hold, so the client must still be writing when the
  // reset reaches it.
  const Request request{
      "POST", server.url("/upload"), {{"Content-Type", "application/json"}}, std::string(64 << 20, 'x')};
  common::Result<Response> response = performExchange(request, testPolicy());
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Post \"" + server.url("/upload") + "\": "))
      << response.error().message;

  // With a null new set the call only reads the current mask. An exchange that blocks SIGPIPE for
  // its own duration must have unblocked it again by the time it returns.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(HttpExchangeTest, FollowsRedirectsOnTheSameConnectionUpToTheLimit) {
  std::atomic<int> requests = 0;
  std::atomic<int> connections = 0;
  LoopbackServer server([&](int connection) {
    ++connections;
    RequestReader reader(connection);
    std::string head;
    while (reader.readHead(head)) {
      ++requests;
      // The five bytes of body matter: the client has to read them off before it can put the next
      // request on the same connection.
      send(connection, "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved");
    }
    ::close(connection);
  });
  common::Result<Response> response =
      performExchange(Request{"GET", server.url("/first"), {}, std::nullopt}, testPolicy());
  ASSERT_FALSE(response.has_value());
  // The limit of 10 counts the first request: one to /first and nine to /next. The tenth answer
  // redirects again, and the error names the target that would have been the eleventh request.
  EXPECT_EQ(response.error().message, "Get \"" + server.url("/next") + "\": stopped after 10 redirects");
  EXPECT_EQ(requests, 10);
  EXPECT_EQ(connections, 1);
}

TEST(HttpExchangeTest, RedirectsChangeMethodAndBodyOnTheSameHandle) {
  std::vector<ReceivedRequest> received;
  std::mutex lock;
  LoopbackServer server([&](int connection) {
    RequestReader reader(connection);
    ReceivedRequest request;
    while (reader.read(request)) {
      {
        const std::lock_guard<std::mutex> guard(lock);
        received.push_back(request);
      }
      const std::string path = request.head.substr(request.head.find(' ') + 1, 2);
      // The first redirect comes after an interim answer.
      const std::string answer =
          path == "/a"   ? "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"
                           "HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n"
          : path == "/b" ? "HTTP/1.1 303 See Other\r\nLocation: /c\r\nContent-Length: 2\r\n\r\nno"
          : path == "/c" ? "HTTP/1.1 308 Permanent Redirect\r\nLocation: /d\r\nContent-Length: 0\r\n\r\n"
                         : "HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\ndone";
      send(connection, answer);
    }
    ::close(connection);
  });
  // Above a megabyte libcurl would ask for a 100 Continue unless told not to. Every 8 bytes of the body
  // count up, so that no piece of it can stand for another.
  std::string body;
  for (int i = 0; body.size() < (2u << 20); ++i) body += std::to_string(10'000'000 + i).substr(1) + ",";
  const Request request{"POST", server.url("/a"), {{"Content-Type", "application/json"}}, body};
  common::Result<Response> response = performExchange(request, testPolicy());
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "done");

  ASSERT_EQ(received.size(), 4u);
  const struct {
    std::string_view requestLine, body;
  } expected[] = {
      {"POST /a HTTP/1.1", body},
      {"POST /b HTTP/1.1", body},
      {"GET /c HTTP/1.1", ""},
      {"GET /d HTTP/1.1", ""},
  };
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_TRUE(received[i].head.starts_with(expected[i].requestLine)) << received[i].head;
    EXPECT_TRUE(received[i].body == expected[i].body) << i;
    // The first request's headers go along; only the body and its length are dropped.
    EXPECT_NE(received[i].head.find("Content-Type: application/json"), std::string::npos) << received[i].head;
    EXPECT_EQ(received[i].head.find("Content-Length") != std::string::npos, !expected[i].body.empty()) << i;
    EXPECT_EQ(received[i].head.find("Expect:"), std::string::npos) << i;
  }
}

TEST(HttpExchangeTest, TheTimeLimitCoversTheWholeExchangeNotEachRedirect) {
  // Six answers of 150 ms each: no single one reaches the limit of 400 ms, the third passes it.
  std::atomic<int> requests = 0;
  LoopbackServer server([&](int connection) {
    RequestReader reader(connection);
    std::string head;
    while (reader.readHead(head)) {
      // Numbers the requests across all connections. Request n is redirected to /n until the
      // sixth, which would get the 200 that the client must not live to see.
      const int n = ++requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      send(connection, n < 6 ? "HTTP/1.1 302 Found\r\nLocation: /" + std::to_string(n) + "\r\nContent-Length: 0\r\n\r\n"
                             : std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"));
    }
    ::close(connection);
  });
  ExchangePolicy policy = testPolicy();
  policy.total = std::chrono::milliseconds(400);
  common::Result<Response> response = performExchange(Request{"GET", server.url("/0"), {}, std::nullopt}, policy);
  ASSERT_FALSE(response.has_value()) << "answered after " << requests << " requests";
  // Only the start of the URL is checked, since timing decides which redirect is under way when
  // the limit strikes.
  EXPECT_TRUE(response.error().message.starts_with("Get \"" + server.url("/"))) << response.error().message;
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos) << response.error().message;
  // Answers are due at about 150, 300 and 450 ms, so the limit of 400 ms falls within the third
  // request. A limit that began anew with each redirect would let all six through, in about 900
  // ms.
  EXPECT_LE(requests, 3);
}

// Writes `head`, then `repeated` over and over until the client goes away (when not empty).
std::function<void(int)> answerWith(std::string head, std::string repeated = "") {
  // The handler owns both strings, so it can outlive the caller's arguments. It serves one request
  // per connection, and its sending loop ends only when a send fails, so the client has to close
  // the connection to stop it. An empty `head` sends nothing before the repetition.
  return [head = std::move(head), repeated = std::move(repeated)](int connection) {
    std::string request;
    if (RequestReader(connection).readHead(request)) {
      send(connection, head);
      while (!repeated.empty() && ::send(connection, repeated.data(), repeated.size(), MSG_NOSIGNAL) > 0) {
      }
    }
    ::close(connection);
  };
}

TEST(HttpExchangeTest, HostileAnswersFailAtOnceInTheTransportsForm) {
  const std::string block(16 << 10, 'x');
  const struct {
    std::string_view name;
    std::string head, repeated;
    std::string_view cause;
  } cases[] = {
      {"endless body", "HTTP/1.1 200 OK\r\n\r\n", block, "response body too large (over 1048576 bytes)"},
      {"endless chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4000\r\n" + block + "\r\n",
       "response body too large (over 1048576 bytes)"},
      {"endless body of a redirect", "HTTP/1.1 302 Found\r\nLocation: /next\r\n\r\n", block,
       "response body too large (over 1048576 bytes)"},
      {"a length past the limit, refused before the body comes", "HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n",
       "", "response body too large (over 1048576 bytes)"},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 2\r\n\r\nokok", "",
       "conflicting Content-Length values"},
      // The fields of the final answer after an interim one are its own, not trailers.
      {"conflicting lengths after a 103",
       "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n"
       "Content-Length: 2\r\n\r\nokok",
       "", "conflicting Content-Length values"},
      // The limit on all header lines of an answer: its header block and the interim answers before it.
      {"endless header lines", "HTTP/1.1 200 OK\r\n", "X-Filler: " + block.substr(0, 100) + "\r\n",
       "response header fields too large (over 307200 bytes)"},
      {"endless interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n",
       "response header fields too large (over 307200 bytes)"},
  };
  for (const auto& c : cases) {
    LoopbackServer server(answerWith(c.head, c.repeated));
    ExchangePolicy policy = testPolicy();
    policy.total = std::chrono::milliseconds(2000);
    policy.maxBodyBytes = 1 << 20;
    common::Result<Response> response = performExchange(Request{"GET", server.url("/first"), {}, std::nullopt}, policy);
    ASSERT_FALSE(response.has_value()) << c.name;
    EXPECT_TRUE(response.error().message.starts_with("Get \"" + server.url("/first") + "\": " + std::string(c.cause)))
        << c.name << ": " << response.error().message;
  }
}

TEST(HttpExchangeTest, TheTimeLimitHoldsWhileTheBodyKeepsComing) {
  LoopbackServer server([](int connection) {
    std::string head;
    if (RequestReader(connection).readHead(head)) {
      send(connection, "HTTP/1.1 200 OK\r\n\r\n");
      const std::string block(4096, 'x');
      while (::send(connection, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
        // At most 4 KiB each millisecond makes about 1.2 MiB in 300 ms, far below the default body
        // limit of 64 MiB, so only the time limit can end this exchange. Data arrives all along,
        // so a limit on silence would not.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(connection);
  });
  ExchangePolicy policy = testPolicy();
  policy.total = std::chrono::milliseconds(300);
  common::Result<Response> response = performExchange(Request{"GET", server.url("/slow"), {}, std::nullopt}, policy);
  ASSERT_FALSE(response.has_value());
  EXPECT_TRUE(response.error().message.starts_with("Get \"" + server.url("/slow") + "\": Operation timed out after "))
      << response.error().message;
}

TEST(HttpExchangeTest, ARequestTooLargeToSendAtOnceIsRefusedBeforeSending) {
  std::atomic<int> connections = 0;
  std::vector<std::string> targets;
  std::mutex lock;
  LoopbackServer server([&](int connection) {
    ++connections;
    RequestReader reader(connection);
    std::string head;
    while (reader.readHead(head)) {
      // The target starts after the four characters of "GET " and runs to the next space.
      const std::string target = head.substr(4, head.find(' ', 4) - 4);
      {
        const std::lock_guard<std::mutex> guard(lock);
        // Sixteen characters are enough to tell the targets apart: "/check?id=" takes ten, which
        // leaves six of the x's.
        targets.push_back(target.substr(0, 16));
      }
      send(connection,
           target.starts_with("/redirect")
               ? "HTTP/1.1 302 Found\r\nLocation: /" + std::string(17 << 10, 'r') + "\r\nContent-Length: 0\r\n\r\n"
               : std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    }
    ::close(connection);
  });
  const std::string tooLarge = "request line and headers too large (over 16384 bytes)";

  const std::string hugeUrl = server.url("/check?id=" + std::string(131'000, 'x'));
  common::Result<Response> hugeId = performExchange(Request{"GET", hugeUrl, {}, std::nullopt}, testPolicy());
  ASSERT_FALSE(hugeId.has_value());
  EXPECT_EQ(hugeId.error().message, "Get \"" + hugeUrl + "\": " + tooLarge);
  // The value alone has 17408 bytes, over the limit of 16384, while the URL is short: headers
  // count along with the request line.
  const Request hugeHeader{"POST", server.url("/create"), {{"Authorization", std::string(17 << 10, 'k')}}, "{}"};
  common::Result<Response> hugeKey = performExchange(hugeHeader, testPolicy());
  ASSERT_FALSE(hugeKey.has_value());
  EXPECT_EQ(hugeKey.error().message, "Post \"" + server.url("/create") + "\": " + tooLarge);
  // Both requests were refused before a connection was even opened.
  EXPECT_EQ(connections, 0);

  // A redirect to a URL too long is refused in the same way, before its request goes.
  common::Result<Response> redirected =
      performExchange(Request{"GET", server.url("/redirect"), {}, std::nullopt}, testPolicy());
  ASSERT_FALSE(redirected.has_value());
  EXPECT_TRUE(redirected.error().message.ends_with(tooLarge)) << redirected.error().message;
  // The error names the redirect's target, not the URL the exchange began with.
  EXPECT_TRUE(redirected.error().message.starts_with("Get \"" + server.url("/rrrr"))) << redirected.error().message;

  // Below the limit all goes as before.
  common::Result<Response> large = performExchange(
      Request{"GET", server.url("/check?id=" + std::string(15'000, 'x')), {}, std::nullopt}, testPolicy());
  ASSERT_TRUE(large.has_value()) << large.error().message;
  EXPECT_EQ(large->body, "ok");
  // Lists what reached the server: the long redirect target is missing, and the id of 15,000
  // characters got through because it leaves 1384 bytes for the rest of the head.
  EXPECT_EQ(targets, (std::vector<std::string>{"/redirect", "/check?id=xxxxxx"}));
}

TEST(HttpExchangeTest, ATlsHandshakeThatNeverEndsStopsAtTheHandshakeLimit) {
  // The server takes the connection and the client's hello, and never says anything back.
  LoopbackServer server([](int connection) {
    char ignored[4096];
    while (::recv(connection, ignored, sizeof ignored, 0) > 0) {
    }
    ::close(connection);
  });
  std::string url = server.url("/x");
  url.replace(0, 4, "https");
  ExchangePolicy policy = testPolicy();
  policy.handshake = std::chrono::milliseconds(300);
  policy.total = std::chrono::seconds(60);
  Delivery delivery;
  const auto started = std::chrono::steady_clock::now();
  common::Result<Response> response = performExchange(Request{"GET", url, {}, std::nullopt}, policy, &delivery);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message, "Get \"" + url + "\": SSL connection timeout");
  // Ended by the limit on the handshake, on time: libcurl's own loop would look at the clock only once a
  // second while nothing comes.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, policy.handshake);
  EXPECT_LT(elapsed, policy.handshake + std::chrono::milliseconds(250))
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
  EXPECT_FALSE(delivery.sent);
}

TEST(HttpExchangeTest, APostIsNeverSentAgainAfterARedirectedOneGotNoAnswer) {
  // The first POST is redirected on a connection kept open; the redirected one is read whole and the
  // connection ends without an answer, by a close or by a reset. libcurl would send it once more on a
  // new connection if the redirected one had gone on the connection it reused.
  for (const bool reset : {false, true}) {
    std::vector<std::string> received;
    std::mutex lock;
    LoopbackServer server([&](int connection) {
      RequestReader reader(connection);
      ReceivedRequest request;
      while (reader.read(request)) {
        {
          const std::lock_guard<std::mutex> guard(lock);
          received.push_back(request.head.substr(0, request.head.find("\r\n")) + " " + request.body);
        }
        if (request.head.starts_with("POST /a ")) {
          send(connection, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n");
          continue;
        }
        if (reset) {
          const linger abortive{1, 0};
          ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        break;
      }
      ::close(connection);
    });
    Delivery delivery;
    const Request request{"POST", server.url("/a"), {{"Content-Type", "application/json"}}, "{\"amount\":1}"};
    common::Result<Response> response = performExchange(request, testPolicy(), &delivery);
    ASSERT_FALSE(response.has_value()) << "reset: " << reset;
    EXPECT_TRUE(response.error().message.starts_with("Post \"" + server.url("/b") + "\": "))
        << response.error().message;
    // The cause is what happened to the request, not libcurl's refusal to send it once more.
    EXPECT_EQ(response.error().message.find("rewind"), std::string::npos) << response.error().message;
    EXPECT_EQ(received,
              (std::vector<std::string>{"POST /a HTTP/1.1 {\"amount\":1}", "POST /b HTTP/1.1 {\"amount\":1}"}))
        << "reset: " << reset;
    EXPECT_TRUE(delivery.sent);
  }
}

TEST(HttpExchangeTest, AnAnswerCutInsideItsHeaderBlockIsATransportError) {
  // The cuts fall inside a header line, after a complete status line, after a redirect's Location
  // and inside the status line. None has the blank line that ends a header block, so none may pass
  // as an answer, nor the redirect be followed.
  for (const std::string_view cut : {"HTTP/1.1 200 OK\r\nContent-Type: appl", "HTTP/1.1 500 Internal Server Error\r\n",
                                     "HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\n", "HTTP/1.1 200 OK"}) {
    std::atomic<int> requests = 0;
    LoopbackServer server([&](int connection) {
      std::string head;
      if (RequestReader(connection).readHead(head)) {
        ++requests;
        send(connection, cut);
      }
      ::shutdown(connection, SHUT_WR);
      // Only the sending side is shut so far. Reading until the client closes takes in any rest of
      // its body; closing with unread data could send a reset and destroy the cut answer before
      // the client reads it.
      char ignored[256];
      while (::recv(connection, ignored, sizeof ignored, 0) > 0) {
      }
      ::close(connection);
    });
    common::Result<Response> response = performExchange(Request{"POST", server.url("/a"), {}, "{}"}, testPolicy());
    ASSERT_FALSE(response.has_value()) << cut;
    EXPECT_TRUE(response.error().message.starts_with("Post \"" + server.url("/a") + "\": "))
        << response.error().message;
    // One request in all: the client neither tries again nor goes on to /b.
    EXPECT_EQ(requests, 1) << cut;
  }
}

TEST(HttpExchangeTest, EndlessTrailerFieldsStopAtTheHeaderLimit) {
  // The zero-sized chunk ends the body without the blank line that would end the answer, so each
  // repeated line counts as one more trailer field. At 1013 bytes a line, about 304 of them pass
  // the limit of 307200.
  LoopbackServer server(answerWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n",
                                   "X-Trailer: " + std::string(1000, 'a') + "\r\n"));
  ExchangePolicy policy = testPolicy();
  policy.total = std::chrono::milliseconds(5000);
  common::Result<Response> response = performExchange(Request{"GET", server.url("/t"), {}, std::nullopt}, policy);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message,
            "Get \"" + server.url("/t") + "\": response header fields too large (over 307200 bytes)");
}

TEST(HttpExchangeTest, ReturnsTheFinalAnswerWithItsWholeBodyWhateverTheStatus) {
  LoopbackServer server([](int connection) {
    std::string head;
    if (RequestReader(connection).readHead(head)) {
      // Without a length, the body lasts until the connection closes, and the client must take
      // that close as its proper end.
      send(connection, "HTTP/1.1 503 Unavailable\r\nConnection: close\r\n\r\nline 1\nline 2\n");
    }
    ::close(connection);
  });
  common::Result<Response> response = performExchange(Request{"GET", server.url("/x"), {}, std::nullopt}, testPolicy());
  // A 503 is still a complete answer, so it comes back as a value with its status; errors are kept
  // for exchanges that got none.
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "line 1\nline 2\n");
}

TEST(HttpExchangeTest, RefusedConnectionsAndBadHeadersNameMethodAndUrl) {
  Delivery delivery;
  common::Result<Response> refused =
      performExchange(Request{"GET", "http://127.0.0.1:1/x", {}, std::nullopt}, testPolicy(), &delivery);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(delivery.sent);
  EXPECT_TRUE(refused.error().message.starts_with(R"(Get "http://127.0.0.1:1/x": )")) << refused.error().message;

  const Request injected{"POST", "http://127.0.0.1:1/x", {{"Authorization", "Bearer secret\r\nX: y"}}, ""};
  common::Result<Response> refusedHeader = performExchange(injected, testPolicy());
  ASSERT_FALSE(refusedHeader.has_value());
  EXPECT_EQ(refusedHeader.error().message,
            R"(Post "http://127.0.0.1:1/x": invalid header field value for "Authorization")");
}

}  // namespace

}  // namespace http
