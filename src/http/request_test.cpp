// Tests for header handling and the wording of transport errors.
#include "http/request.h"

#include <gtest/gtest.h>

namespace http {

namespace {

TEST(HttpRequestTest, TransportErrorsNameMethodAndQuotedUrl) {
  // Quotes inside the URL are escaped, so the end of the quoted URL stays recognizable.
  EXPECT_EQ(transportError("GET", "https://h/x?id=\"a\"", "boom").message, R"(Get "https://h/x?id=\"a\"": boom)");
  EXPECT_EQ(transportError("POST", "https://h/", "boom").message, R"(Post "https://h/": boom)");
}

TEST(HttpRequestTest, RefusesControlCharactersInHeaderValuesWithoutShowingThem) {
  // The list's type is spelled out because it mixes literals with a string_view. That one gives
  // its length, 10, since a view made from the bare literal would end at the NUL after "Bearer a".
  // Accept comes first in the request, so the check has to go past a valid header.
  for (std::string_view value :
       std::initializer_list<std::string_view>{"Bearer a\nX-Injected: 1", "Bearer a\rb",
                                               std::string_view("Bearer a\0b", 10), "Bearer a\x7F", "Bearer \x1B[0m"}) {
    const Request request{"GET", "https://h/", {{"Accept", "x"}, {"Authorization", std::string(value)}}, {}};
    common::Status checked = checkHeaderValues(request);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().message, R"(Get "https://h/": invalid header field value for "Authorization")");
  }
  // Tab and bytes above 0x7F are allowed.
  for (std::string_view value : {"Bearer a\tb", "Bearer \xC3\xA9", "Bearer ~!@#$%^&*()"}) {
    EXPECT_TRUE(checkHeaderValues(Request{"GET", "https://h/", {{"Authorization", std::string(value)}}, {}}));
  }
}

TEST(HttpRequestTest, HeaderNamesMatchInAnyLetterCase) {
  std::vector<Header> headers{{"content-type", "a"}, {"Accept", "b"}, {"Content-Type", "c"}};
  EXPECT_EQ(findHeader(headers, "CONTENT-TYPE"), std::optional<std::string_view>("a"));
  // Removes both spellings, at positions 0 and 2, then appends one, leaving Accept and the new
  // header.
  setHeader(headers, "Content-Type", "d");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].value, "d");
  removeHeader(headers, "accept");
  EXPECT_EQ(headers.size(), 1u);
}

}  // namespace

}  // namespace http
