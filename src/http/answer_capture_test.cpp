// Tests for what the transport keeps of an answer and which answers it refuses while reading them.
#include "http/answer_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace http {

namespace {

const std::vector<std::string> decodable = {"deflate", "gzip", "br"};

// Feeds `lines` (each given without its line end), then the empty line that ends a header block, until
// one is refused.
AnswerCapture afterHeaders(std::initializer_list<std::string_view> lines, std::size_t maxBodyBytes = 64 << 20) {
  AnswerCapture capture;
  capture.limits.maxBodyBytes = maxBodyBytes;
  capture.limits.maxHeaderBytes = 300 << 10;
  capture.limits.decodableCodings = decodable;
  for (std::string_view line : lines) {
    if (!takeHeaderLine(capture, std::string(line) + "\r\n")) return capture;
  }
  (void)takeHeaderLine(capture, "\r\n");
  return capture;
}

constexpr std::string_view conflicting = "conflicting Content-Length values";
constexpr std::string_view invalid = "invalid Content-Length value";
constexpr std::string_view tooLarge = "response body too large (over 67108864 bytes)";

TEST(AnswerCaptureTest, ContentLengthMustFrameTheBodyOneWay) {
  const struct {
    std::initializer_list<std::string_view> lines;
    std::string_view failure;  // empty: accepted
  } cases[] = {
      {{"HTTP/1.1 200 OK", "Content-Length: 5"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 5", "content-length:5"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 5, 5 ,5"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 005", "Content-Length: 5"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 0", "Content-Length: 00"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 39", "Content-Length: 5"}, conflicting},
      {{"HTTP/1.1 200 OK", "Content-Length: 5", "CONTENT-LENGTH: 39"}, conflicting},
      {{"HTTP/1.1 200 OK", "Content-Length: 39, 5"}, conflicting},
      {{"HTTP/1.1 200 OK", "Content-Length: 5abc"}, invalid},
      {{"HTTP/1.1 200 OK", "Content-Length: -1"}, invalid},
      {{"HTTP/1.1 200 OK", "Content-Length: +5"}, invalid},
      {{"HTTP/1.1 200 OK", "Content-Length: 5,"}, invalid},
      {{"HTTP/1.1 200 OK", "Content-Length:"}, invalid},
      {{"HTTP/1.1 200 OK", "Content-Length: 5 5"}, invalid},
      // An interim answer's length is its own; a trailer field frames nothing.
      {{"HTTP/1.1 100 Continue", "Content-Length: 3", "", "HTTP/1.1 200 OK", "Content-Length: 5"}, ""},
      {{"HTTP/1.1 103 Early Hints", "", "HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6"}, conflicting},
      {{"HTTP/1.1 103 Early Hints", "", "HTTP/1.1 200 OK", "Content-Length: 67108865"}, tooLarge},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "", "Content-Length: 9"}, ""},
      // A length past the body limit is refused before any of the body comes.
      {{"HTTP/1.1 200 OK", "Content-Length: 67108864"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 67108865"}, tooLarge},
      {{"HTTP/1.1 302 Found", "Content-Length: 184467440737095516160"}, tooLarge},
      // ... unless it counts other bytes than the body as kept: a Transfer-Encoding frames the body instead,
      // and under a content coding the length counts the encoded bytes (the limit counts decoded ones).
      {{"HTTP/1.1 200 OK", "Content-Length: 67108865", "Transfer-Encoding: chunked"}, ""},
      {{"HTTP/1.1 200 OK", "transfer-encoding: chunked", "Content-Length: 184467440737095516160"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Length: 67108865", "Content-Encoding: gzip"}, ""},
      {{"HTTP/1.1 200 OK", "Content-Encoding: identity", "Content-Length: 67108865"}, tooLarge},
  };
  for (const auto& c : cases) {
    const AnswerCapture capture = afterHeaders(c.lines);
    EXPECT_EQ(capture.held.failure.value_or(""), c.failure) << *(c.lines.begin() + 1) << " ...";
  }
}

TEST(AnswerCaptureTest, TheHeaderLinesStopPastTheirCapNotAtIt) {
  constexpr std::string_view statusLine = "HTTP/1.1 200 OK\r\n";  // 17 bytes, then a field, then "\r\n"
  constexpr std::string_view tooLargeFields = "response header fields too large (over 64 bytes)";
  const struct {
    std::size_t fieldBytes;  // of the field line, its line end included
    std::string_view trailer;
    std::optional<std::string_view> failure;
  } cases[] = {
      {64 - 17 - 2, "", std::nullopt},  // the block exactly at the cap
      {64 - 17 - 2 + 1, "", tooLargeFields},
      {64 - 17 - 2 - 6, "X: 1\r\n", std::nullopt},  // a trailer up to the cap, and one past it
      {64 - 17 - 2 - 6, "X: 12\r\n", tooLargeFields},
  };
  for (const auto& c : cases) {
    AnswerCapture capture;
    capture.limits.maxBodyBytes = 1 << 20;
    capture.limits.maxHeaderBytes = 64;
    const std::string field = "X-Pad: " + std::string(c.fieldBytes - 9, 'a') + "\r\n";
    const bool taken = takeHeaderLine(capture, statusLine) && takeHeaderLine(capture, field) &&
                       takeHeaderLine(capture, "\r\n") && (c.trailer.empty() || takeHeaderLine(capture, c.trailer));
    EXPECT_EQ(taken, !c.failure) << c.fieldBytes << " " << c.trailer;
    EXPECT_EQ(capture.held.failure, c.failure) << c.fieldBytes << " " << c.trailer;
  }
}

TEST(AnswerCaptureTest, TheBodyStopsAtItsLimit) {
  AnswerCapture capture = afterHeaders({"HTTP/1.1 200 OK"}, 10);
  EXPECT_TRUE(takeBodyBytes(capture, "123456"));
  EXPECT_TRUE(takeBodyBytes(capture, "7890"));
  EXPECT_TRUE(takeBodyBytes(capture, ""));
  EXPECT_FALSE(capture.held.failure.has_value());
  EXPECT_FALSE(takeBodyBytes(capture, "x"));
  EXPECT_EQ(capture.held.failure, "response body too large (over 10 bytes)");
  EXPECT_EQ(capture.held.body, "1234567890");
}

// The buffer that holds the body: never past the limit, grown only while the copy that a growth makes and
// the old buffer together fit in the limit, and made once at the announced length.
TEST(AnswerCaptureTest, TheBodyBufferStaysWithinItsLimit) {
  constexpr std::size_t limit = (1 << 20) + 7;
  const struct {
    std::initializer_list<std::string_view> lines;
    std::size_t piece;    // bytes handed over at a time
    std::size_t offered;  // bytes offered in all
    std::size_t growths;  // times the buffer may be made anew
  } cases[] = {
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, 12345, 2 * limit, 20},
      {{"HTTP/1.1 200 OK"}, 16384, limit, 20},
      {{"HTTP/1.1 200 OK"}, 1, 5000, 20},
      {{"HTTP/1.1 200 OK", "Content-Length: 1048583"}, 16384, limit, 1},
      {{"HTTP/1.1 200 OK", "Content-Length: 700000"}, 9999, 700000, 1},
      // A length that the body overruns falls back to growing it.
      {{"HTTP/1.1 200 OK", "Content-Length: 40"}, 10, 70000, 20},
      // A length over half the limit makes the buffer at the limit, so that a body that overruns it is never
      // copied from a buffer that large; under a Transfer-Encoding the length is ignored.
      {{"HTTP/1.1 200 OK", "Content-Length: 600000"}, 16384, 2 * limit, 1},
      {{"HTTP/1.1 200 OK", "Content-Length: 600000", "Transfer-Encoding: chunked"}, 16384, 2 * limit, 20},
      {{"HTTP/1.1 200 OK", "Content-Length: 600000", "Content-Encoding: gzip"}, 16384, 2 * limit, 20},
  };
  for (const auto& c : cases) {
    AnswerCapture capture = afterHeaders(c.lines, limit);
    std::string kept;  // what the body must hold: every piece until the one past the limit
    std::size_t growths = 0;
    while (kept.size() < c.offered) {
      const std::string piece(std::min(c.piece, c.offered - kept.size()), static_cast<char>('a' + growths % 26));
      const std::size_t sizeBefore = capture.held.body.size();
      const std::size_t capacityBefore = capture.held.body.capacity();
      if (!takeBodyBytes(capture, piece)) break;
      kept += piece;
      if (capture.held.body.capacity() != capacityBefore) {
        ++growths;
        EXPECT_LE(sizeBefore, limit / 2) << c.piece;
      }
      ASSERT_LE(capture.held.body.capacity(), limit) << c.piece << " at " << sizeBefore;
    }
    EXPECT_LE(growths, c.growths) << c.piece;
    EXPECT_TRUE(capture.held.body == kept) << c.piece;
    EXPECT_EQ(capture.held.failure.has_value(), c.offered > limit) << c.piece;
  }
}

// libcurl hands over trailer lines as the server wrote them, and no empty line after them.
TEST(AnswerCaptureTest, ATrailerThatLooksLikeAStatusLineLeavesTheAnswerWhole) {
  AnswerCapture capture = afterHeaders({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""});
  ASSERT_TRUE(takeBodyBytes(capture, "{}"));
  for (std::string_view trailer : {"HTTP/1.1 200 OK: x", "Content-Length: 99999999999", "Location: /x"}) {
    EXPECT_TRUE(takeHeaderLine(capture, std::string(trailer) + "\r\n")) << trailer;
  }
  EXPECT_TRUE(capture.reading.headerBlockEnded);
  EXPECT_EQ(capture.held.failure, std::nullopt);
  EXPECT_EQ(capture.held.location, std::nullopt);
  EXPECT_EQ(capture.held.body, "{}");
}

TEST(AnswerCaptureTest, TheFirstCodingThatCannotBeDecodedIsKeptForTheFinalAnswerOnly) {
  const struct {
    std::initializer_list<std::string_view> lines;
    bool encoded;
    std::optional<std::string> undecodable;
  } cases[] = {
      {{"HTTP/1.1 200 OK"}, false, std::nullopt},
      {{"HTTP/1.1 200 OK", "Content-Encoding: gzip"}, true, std::nullopt},
      {{"HTTP/1.1 200 OK", "Content-Encoding: identity"}, false, std::nullopt},
      {{"HTTP/1.1 200 OK", "content-encoding: gzip, compress"}, true, "compress"},
      {{"HTTP/1.1 200 OK", "Content-Encoding: gzip", "Content-Encoding: bogus", "Content-Encoding: x"}, true, "bogus"},
      {{"HTTP/1.1 100 Continue", "Content-Encoding: compress", "", "HTTP/1.1 200 OK"}, false, std::nullopt},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "", "Content-Encoding: compress"}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const AnswerCapture capture = afterHeaders(c.lines);
    EXPECT_FALSE(capture.held.failure) << *(c.lines.end() - 1);
    EXPECT_EQ(capture.reading.contentEncoded, c.encoded) << *(c.lines.end() - 1);
    EXPECT_EQ(capture.held.undecodableCoding, c.undecodable) << *(c.lines.end() - 1);
  }
  // libcurl decodes zstd, which the client declines: the first bytes it hands over are refused.
  AnswerCapture declined = afterHeaders({"HTTP/1.1 200 OK", "Content-Encoding: zstd"});
  EXPECT_FALSE(takeBodyBytes(declined, "{}"));
  EXPECT_EQ(declined.held.failure, "response in an unsupported content coding \"zstd\" (supported: deflate, gzip, br)");
  EXPECT_EQ(declined.held.body, "");
  // The coding's name is the server's text: the run's secrets are taken out of it.
  common::Secrets secrets;
  common::addSecret(secrets, "sk_1");
  AnswerCapture echoing = afterHeaders({"HTTP/1.1 200 OK", "Transfer-Encoding: x-sk_1, chunked"});
  echoing.limits.secrets = &secrets;
  EXPECT_FALSE(takeBodyBytes(echoing, "{}"));
  EXPECT_EQ(echoing.held.failure, "response in an unsupported transfer coding \"x-***\" (supported: chunked)");
}

TEST(AnswerCaptureTest, EveryStackOfCodingsHoldsOneLargeWindowAtMost) {
  constexpr std::string_view stacked =
      "response in more than one brotli coding (at most one is decoded, for the memory of its window)";
  const auto transfer = [](std::string_view coding) {
    return "response in an unsupported transfer coding \"" + std::string(coding) + "\" (supported: chunked)";
  };
  const struct {
    std::initializer_list<std::string_view> lines;
    std::optional<std::string> failure;  // at the first bytes of the body
  } cases[] = {
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, std::nullopt},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Encoding: br"}, std::nullopt},
      {{"HTTP/1.1 200 OK", "Content-Encoding: gzip, br, gzip, deflate"}, std::nullopt},
      // No transfer coding but chunked, which the client never asks for: zstd, or a second brotli, there.
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: zstd, chunked"}, transfer("zstd")},
      {{"HTTP/1.1 200 OK", "transfer-encoding: chunked", "Transfer-Encoding: BR"}, transfer("BR")},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked", "Content-Encoding: br"}, transfer("gzip")},
      {{"HTTP/1.1 200 OK", "Content-Encoding: br, br"}, std::string(stacked)},
      {{"HTTP/1.1 200 OK", "Content-Encoding: br", "Content-Encoding: gzip, br"}, std::string(stacked)},
      // Only the final answer's headers count.
      {{"HTTP/1.1 103 Early Hints", "Content-Encoding: br", "Transfer-Encoding: gzip", "", "HTTP/1.1 200 OK",
        "Content-Encoding: br"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    AnswerCapture capture = afterHeaders(c.lines);
    EXPECT_EQ(takeBodyBytes(capture, "{}"), !c.failure) << *(c.lines.end() - 1);
    EXPECT_EQ(capture.held.failure, c.failure) << *(c.lines.end() - 1);
  }
}

TEST(AnswerCaptureTest, TheFirstLocationOfTheFinalAnswerTrimmedOfSpacesAndTabsOnly) {
  const struct {
    std::initializer_list<std::string_view> lines;
    std::optional<std::string> location;
  } cases[] = {
      {{"HTTP/1.1 302 Found", "Location: /a"}, "/a"},
      {{"HTTP/1.1 302 Found", "location:\t /a b \t"}, "/a b"},
      {{"HTTP/1.1 302 Found", "Location: /p\xC2\xA0"}, "/p\xC2\xA0"},
      {{"HTTP/1.1 302 Found", "Location: \xE3\x80\x80/p"}, "\xE3\x80\x80/p"},
      {{"HTTP/1.1 302 Found", "Location: /a", "Location: /b"}, "/a"},
      {{"HTTP/1.1 302 Found", "Locations: /a", "X-Location: /b"}, std::nullopt},
      {{"HTTP/1.1 103 Early Hints", "Location: /early", "", "HTTP/1.1 302 Found"}, std::nullopt},
      {{"HTTP/1.1 302 Found", "Transfer-Encoding: chunked", "", "Location: /trailer"}, std::nullopt},
      {{"HTTP/2 100 ", "", "HTTP/2 302 ", "location: /final"}, "/final"},
      {{"HTTP/1.1 103 Early Hints", "Link: </a.css>", "", "HTTP/1.1 307 Temporary Redirect", "Location: /b"}, "/b"},
      // A status line comes only first or after an interim answer; elsewhere that shape is a field or a trailer.
      {{"HTTP/1.1 302 Found", "Location: /a", "HTTP/1.1 307 Temporary: Redirect", "Location: /b"}, "/a"},
      {{"HTTP/1.1 302 Found", "Location: /a", "", "HTTP/1.1 307 Temporary: Redirect", "Location: /b"}, "/a"},
      {{"HTTP/1.1 200 OK", "", "HTTP/1.1 307 Temporary: Redirect", "Location: /b"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(afterHeaders(c.lines).held.location, c.location) << *(c.lines.begin() + 1);
  }
}

}  // namespace

}  // namespace http
