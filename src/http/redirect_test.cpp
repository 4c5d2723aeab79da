// Tests for the redirect rule.
#include "http/redirect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace http {

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;

// Doubles as the Referer expected after the first hop, so it carries no userinfo and must be
// spelled exactly as formatUrl() writes it.
constexpr std::string_view firstUrl = "https://api.torvelin.com/v1/withdraw/create";

// Reports a URL that does not parse and hands back an empty Hop. The checks are EXPECT because
// ASSERT macros cannot be used in a function that returns a value. error() is read only when the
// expectation fails, since gtest evaluates the streamed message on failure alone.
Hop hop(Request request) {
  common::Result<Hop> parsed = firstHop(std::move(request));
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  return parsed.has_value() ? *parsed : Hop{};
}

// Builds a new Hop on each call, so a test may pass firstPost() as both `initial` and `current`:
// the rule only reads them. There is no Content-Length here; a test that needs one adds it.
Hop firstPost() {
  return hop(Request{"POST",
                     std::string(firstUrl),
                     {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
                     std::string(R"({"amount":1})")});
}

Hop firstGet() {
  return hop(Request{"GET",
                     "https://api.torvelin.com/v1/pixQrCode/check?id=x",
                     {{"Authorization", "Bearer k"}, {"Accept", "application/json"}},
                     std::nullopt});
}

// Fixes the limit at 10 requests. The default `requestsMade` of 1 means that `current` is the
// first request; a test that goes further along a chain passes the higher count itself.
common::Result<std::optional<Hop>> answer(const Hop& initial, const Hop& current, int status, std::string_view location,
                                          int requestsMade = 1) {
  return nextRequestAfterAnswer(initial, current, requestsMade, 10, status, location);
}

// The request that follows the answer, which must be followed.
Request follow(const Hop& initial, const Hop& current, int status, std::string_view location, int requestsMade = 1) {
  common::Result<std::optional<Hop>> next = answer(initial, current, status, location, requestsMade);
  EXPECT_TRUE(next.has_value()) << next.error().message;
  // The outer Result tells failure from success and the inner optional tells "follow" from "this
  // answer is final", so both have to hold a value here.
  EXPECT_TRUE(next.has_value() && next->has_value()) << "not followed";
  // EXPECT does not leave the function, so without this return a failed expectation would go on to
  // dereference an empty result.
  if (!next.has_value() || !next->has_value()) return Request{};
  // The parsed URL and the text sent agree.
  EXPECT_EQ(formatUrl((*next)->url), (*next)->request.url);
  return (*next)->request;
}

// Like follow(), keeping the parsed URL for a further redirect.
Hop followHop(const Hop& initial, const Hop& current, int status, std::string_view location, int requestsMade = 1) {
  common::Result<std::optional<Hop>> next = answer(initial, current, status, location, requestsMade);
  EXPECT_TRUE(next.has_value() && next->has_value());
  return next.has_value() && next->has_value() ? **next : Hop{};
}

// Compares name and value exactly, letter case included, unlike findHeader(). Inside ElementsAre
// it also pins the order and the absence of further headers. The strings are copied, so the
// matcher does not depend on the views passed in.
auto header(std::string_view name, std::string_view value) {
  return AllOf(Field(&Header::name, std::string(name)), Field(&Header::value, std::string(value)));
}

// "Not followed" is a success without a hop, not an error. The first eight cases fail on the
// status although a Location is there; the last four have a redirect status but nothing left of
// the Location after trimming.
TEST(RedirectTest, AnswersThatAreNotFollowed) {
  const struct {
    int status;
    std::string_view location;
  } cases[] = {
      {200, "https://api.torvelin.com/x"},
      {201, "/x"},
      {300, "/x"},
      {304, "/x"},
      {305, "/x"},
      {306, "/x"},
      {399, "/x"},
      {404, "/x"},
      {301, ""},
      {302, " \t"},
      {307, ""},
      {308, ""},
  };
  for (const auto& c : cases) {
    common::Result<std::optional<Hop>> next = answer(firstPost(), firstPost(), c.status, c.location);
    ASSERT_TRUE(next.has_value()) << c.status;
    EXPECT_FALSE(next->has_value()) << c.status << " " << c.location;
  }
}

TEST(RedirectTest, SeeOtherAndFoundTurnAPostIntoAGetWithoutBodyButWithTheFirstHeaders) {
  for (int status : {301, 302, 303}) {
    Hop first = firstPost();
    // Added so that its removal shows: the list expected below has no Content-Length, while
    // Content-Type outlives the body it described. Referer comes last because setHeader() appends.
    first.request.headers.push_back({"Content-Length", "12"});
    const Request next = follow(first, first, status, "/v1/other");
    EXPECT_EQ(next.method, "GET") << status;
    EXPECT_EQ(next.url, "https://api.torvelin.com/v1/other");
    EXPECT_FALSE(next.body.has_value());
    EXPECT_THAT(next.headers, ElementsAre(header("Authorization", "Bearer k"),
                                          header("Content-Type", "application/json"), header("Referer", firstUrl)));
  }
}

TEST(RedirectTest, TemporaryAndPermanentRedirectsRepeatMethodAndBody) {
  for (int status : {307, 308}) {
    const Request next = follow(firstPost(), firstPost(), status, "https://api.torvelin.com/v2/create");
    EXPECT_EQ(next.method, "POST") << status;
    // The body is copied from the current request, so it can be sent again unchanged; the method
    // goes with it.
    EXPECT_EQ(next.body, std::optional<std::string>(R"({"amount":1})"));
    EXPECT_THAT(next.headers, ElementsAre(header("Authorization", "Bearer k"),
                                          header("Content-Type", "application/json"), header("Referer", firstUrl)));
  }
}

// Method and body come from the previous hop, not from the first request. The 303 turns the POST
// into a GET without body, and a later 307 or 308 repeats that GET. Taking them from `initial`
// would bring the POST back.
TEST(RedirectTest, ABodyDroppedEarlierStaysDropped) {
  const Hop afterSeeOther = followHop(firstPost(), firstPost(), 303, "/v1/a");
  for (int status : {307, 308}) {
    const Request next = follow(firstPost(), afterSeeOther, status, "/v1/b", 2);
    EXPECT_EQ(next.method, "GET");
    EXPECT_FALSE(next.body.has_value());
    EXPECT_EQ(findHeader(next.headers, "Content-Type"), std::optional<std::string_view>("application/json"));
    EXPECT_EQ(findHeader(next.headers, "Referer"), std::optional<std::string_view>("https://api.torvelin.com/v1/a"));
  }
}

TEST(RedirectTest, TheLocationLosesOnlyTheSpacesAndTabsAroundIt) {
  const struct {
    std::string_view location, url;
  } cases[] = {
      {" \t/v1/p\t ", "https://api.torvelin.com/v1/p"},
      {"/v1/p\xC2\xA0", "https://api.torvelin.com/v1/p%C2%A0"},
      {"\xE3\x80\x80/p", "https://api.torvelin.com/v1/pixQrCode/%E3%80%80/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(follow(firstGet(), firstGet(), 302, c.location).url, c.url) << c.location;
  // Nothing but spaces and tabs is no Location at all.
  common::Result<std::optional<Hop>> blank = answer(firstGet(), firstGet(), 302, " \t ");
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(blank->has_value());
}

TEST(RedirectTest, AGetStaysAGet) {
  for (int status : {301, 302, 303, 307, 308}) {
    // A reference that is only a query keeps the path of the current URL and replaces its query,
    // so id=x becomes id=y.
    const Request next = follow(firstGet(), firstGet(), status, "?id=y");
    EXPECT_EQ(next.method, "GET");
    EXPECT_EQ(next.url, "https://api.torvelin.com/v1/pixQrCode/check?id=y");
    EXPECT_FALSE(next.body.has_value());
    EXPECT_THAT(next.headers, ElementsAre(header("Authorization", "Bearer k"), header("Accept", "application/json"),
                                          header("Referer", firstGet().request.url)));
  }
}

// The name must be equal or end in the first host right after a dot. For "sub.api.torvelin.com"
// (20 characters) against "api.torvelin.com" (16), index 20 - 16 - 1 = 3 holds '.', so the
// credential stays; in "evilapi.torvelin.com" index 3 holds 'l', so it goes. The port plays no
// part. The comparison is exact, which is why the upper-case spelling loses the credential, and
// text before '@' is userinfo, not the host.
TEST(RedirectTest, TheCredentialGoesOnlyToTheFirstHostAndItsSubdomainsOverTls) {
  const struct {
    std::string_view location;
    bool keepsAuthorization;
  } cases[] = {
      {"https://api.torvelin.com/x", true},
      {"https://api.torvelin.com:8443/x", true},
      {"//api.torvelin.com:1/x", true},
      {"https://sub.api.torvelin.com/x", true},
      {"https://a.b.api.torvelin.com/x", true},
      {"https://b\xC3\xBC"
       "cher.api.torvelin.com/x",
       true},
      {"https://torvelin.com/x", false},
      {"https://evilapi.torvelin.com/x", false},
      {"https://API.TORVELIN.COM/x", false},
      {"https://api.torvelin.com.evil.example/x", false},
      {"https://api.torvelin.com./x", false},
      {"https://evil.example/?api.torvelin.com", false},
      {"https://api.torvelin.com@evil.example/x", false},
      {"https://127.0.0.1/x", false},
      {"https://[::1]/x", false},
      {"http://api.torvelin.com/x", false},
      {"http://sub.api.torvelin.com/x", false},
  };
  for (const auto& c : cases) {
    const Request next = follow(firstPost(), firstPost(), 307, c.location);
    EXPECT_EQ(findHeader(next.headers, "Authorization").has_value(), c.keepsAuthorization) << c.location;
    // Losing the credential leaves the other headers alone, even on a foreign host.
    EXPECT_EQ(findHeader(next.headers, "Content-Type"), std::optional<std::string_view>("application/json"));
  }
}

// Each hop copies its headers from the one before, so a removed Authorization has no source to
// return from, although `initial` still holds it.
TEST(RedirectTest, ADroppedCredentialStaysDroppedEvenBackOnTheFirstHost) {
  const Hop elsewhere = followHop(firstPost(), firstPost(), 307, "https://other.example/x");
  const Request back = follow(firstPost(), elsewhere, 307, "https://api.torvelin.com/v1/withdraw/create", 2);
  EXPECT_EQ(findHeader(back.headers, "Authorization"), std::nullopt);

  // Here the host stays the same and the plain http scheme alone removes the credential; going
  // back to https does not restore it.
  const Hop plain = followHop(firstPost(), firstPost(), 302, "http://api.torvelin.com/x");
  const Request secureAgain = follow(firstPost(), plain, 302, "https://api.torvelin.com/x", 2);
  EXPECT_EQ(findHeader(secureAgain.headers, "Authorization"), std::nullopt);
}

// The second location is a sibling of the previous host, not a subdomain of it, and the first is
// its parent. Both would lose the credential if the rule compared with `current` instead of
// `initial`.
TEST(RedirectTest, TheCredentialRuleLooksAtTheFirstHostNotThePreviousOne) {
  const Hop sub = followHop(firstPost(), firstPost(), 307, "https://sub.api.torvelin.com/x");
  for (std::string_view location :
       {"https://api.torvelin.com/v1/withdraw/create", "https://other.api.torvelin.com/x"}) {
    const Request next = follow(firstPost(), sub, 307, location, 2);
    EXPECT_TRUE(findHeader(next.headers, "Authorization").has_value()) << location;
  }
}

TEST(RedirectTest, NamesAreComparedInTheirAsciiForm) {
  Request first = firstGet().request;
  first.url = "https://xn--bcher-kva.example/v1";
  const Hop initial = hop(first);
  // The Unicode host is converted while parsing, so it equals the first host byte for byte and the
  // credential stays. The literal is split because a \x escape takes in every hex digit that
  // follows, and the 'c' of "cher" is one.
  const Request next = follow(initial, initial, 302,
                              "https://b\xC3\xBC"
                              "cher.example/v2");
  EXPECT_EQ(next.url, "https://xn--bcher-kva.example/v2");
  EXPECT_TRUE(findHeader(next.headers, "Authorization").has_value());
}

TEST(RedirectTest, RefererIsThePreviousUrlExceptFromTlsToPlainHttp) {
  // Going from https to http drops the Referer, so the plain host does not learn the URL that led
  // to it.
  const Hop plain = followHop(firstGet(), firstGet(), 302, "http://user:pw@plain.example/a");
  EXPECT_EQ(findHeader(plain.request.headers, "Referer"), std::nullopt);
  // From http to http the Referer is sent again, without the "user:pw@" of the previous URL.
  const Hop plainAgain = followHop(firstGet(), plain, 302, "/b", 2);
  EXPECT_EQ(findHeader(plainAgain.request.headers, "Referer"),
            std::optional<std::string_view>("http://plain.example/a"));
  // Moving up from http to https is no reason to withhold the Referer; only the opposite direction
  // is.
  const Request secure = follow(firstGet(), plainAgain, 302, "https://secure.example/c", 3);
  EXPECT_EQ(findHeader(secure.headers, "Referer"), std::optional<std::string_view>("http://plain.example/b"));
  // The incoming headers already hold a Referer for /a, so the new one has to replace it rather
  // than join it.
  EXPECT_EQ(std::ranges::count_if(secure.headers, [](const Header& h) { return h.name == "Referer"; }), 1);
}

TEST(RedirectTest, TheTenthRedirectAnswerEndsTheExchange) {
  // With 9 requests made a tenth may still be sent; at 10 the test `requestsMade >= maxRequests`
  // holds and the exchange fails.
  EXPECT_EQ(follow(firstGet(), firstGet(), 302, "/v1/next", 9).url, "https://api.torvelin.com/v1/next");
  // The first request is a POST and the current one a GET to show that the error takes its method
  // from `initial`. The URL it names is the redirect's target, which is resolved before the limit
  // is checked.
  common::Result<std::optional<Hop>> next = answer(firstPost(), firstGet(), 302, "/v1/next", 10);
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message, R"(Post "https://api.torvelin.com/v1/next": stopped after 10 redirects)");
  // An answer that would not be followed anyway is still the result.
  common::Result<std::optional<Hop>> last = answer(firstGet(), firstGet(), 302, "", 10);
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->has_value());
  // The limit is the caller's.
  common::Result<std::optional<Hop>> early = nextRequestAfterAnswer(firstGet(), firstGet(), 3, 3, 307, "/v1/next");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().message, R"(Get "https://api.torvelin.com/v1/next": stopped after 3 redirects)");
}

TEST(RedirectTest, AFirstUrlThatCannotBeParsedIsRefusedBeforeSending) {
  common::Result<Hop> first = firstHop(Request{"POST", "https://h:x/v1", {}, std::nullopt});
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, R"(Post "https://h:x/v1": invalid port ":x" after host)");
}

TEST(RedirectTest, LocationsThatCannotBeFollowed) {
  const struct {
    std::string_view location, message;
  } cases[] = {
      {"ftp://files.example/x", R"(Get "ftp://files.example/x": unsupported protocol scheme "ftp")"},
      {"https:///x", R"(Get "https:///x": no Host in request URL)"},
      {"https://h:x/", R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
                       R"("https://h:x/": invalid port ":x" after host)"},
      {"https://a%2Fb/", R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
                         R"("https://a%2Fb/": invalid URL escape "%2F")"},
      {"/a%zz", R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
                R"("/a%zz": invalid URL escape "%zz")"},
      {"/v1/p\v", R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
                  R"("/v1/p\v": net/url: invalid control character in URL)"},
      {"/a\tb", R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
                R"("/a\tb": net/url: invalid control character in URL)"},
      {"https://us er:pw@other.example/x",
       R"(Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": failed to parse Location header )"
       R"("https://us er:pw@other.example/x": net/url: invalid userinfo)"},
  };
  for (const auto& c : cases) {
    common::Result<std::optional<Hop>> next = answer(firstGet(), firstGet(), 302, c.location);
    ASSERT_FALSE(next.has_value()) << c.location;
    EXPECT_EQ(next.error().message, c.message);
  }
}

}  // namespace

}  // namespace http
