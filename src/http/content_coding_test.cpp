// Tests for which content codings are decoded and which one of an answer is named as undecodable.
#include "http/content_coding.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace http {

namespace {

TEST(ContentCodingTest, LibcurlsFeaturesNameTheCodingsInItsOwnOrderAndZstdNever) {
  using Codings = std::vector<std::string>;
  EXPECT_EQ(decodableCodings(CURL_VERSION_LIBZ | CURL_VERSION_BROTLI | CURL_VERSION_ZSTD | CURL_VERSION_SSL),
            (Codings{"deflate", "gzip", "br"}));
  EXPECT_EQ(decodableCodings(CURL_VERSION_LIBZ), (Codings{"deflate", "gzip"}));
  EXPECT_EQ(decodableCodings(CURL_VERSION_ZSTD), Codings{});
  EXPECT_EQ(decodableCodings(CURL_VERSION_SSL), Codings{});
  EXPECT_EQ(acceptEncoding(decodableCodings(CURL_VERSION_LIBZ | CURL_VERSION_BROTLI)), "deflate, gzip, br");
  EXPECT_EQ(acceptEncoding({}), "identity");
}

TEST(ContentCodingTest, TheFirstCodingLibcurlCannotDecodeIsNamed) {
  const std::vector<std::string> all = {"deflate", "gzip", "br"};
  const std::vector<std::string> zlibOnly = {"deflate", "gzip"};
  const struct {
    std::string_view value;
    const std::vector<std::string>& decodable;
    std::optional<std::string> undecodable;
  } cases[] = {
      {"gzip", all, std::nullopt},
      {"GZip", all, std::nullopt},
      {"x-gzip", all, std::nullopt},
      {"identity", all, std::nullopt},
      {"None", all, std::nullopt},
      {" gzip , br,\tdeflate ", all, std::nullopt},
      {"gzip, zstd", all, "zstd"},
      {",,", all, std::nullopt},
      {"", all, std::nullopt},
      {"compress", all, "compress"},
      {"gzip, compress, bogus", all, "compress"},
      {"gzip, x-compress", all, "x-compress"},
      {"gzip;q=1", all, "gzip;q=1"},
      {"br", zlibOnly, "br"},
      {"deflate, zstd", zlibOnly, "zstd"},
      {"x-gzip", {}, "x-gzip"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstUndecodableCoding(c.value, c.decodable), c.undecodable) << c.value;
}

TEST(ContentCodingTest, EveryTransferCodingBesidesChunkedIsNamedInTheClientsWordsOrLibcurls) {
  EXPECT_EQ(firstTransferCodingBesidesChunked("chunked"), std::nullopt);
  EXPECT_EQ(firstTransferCodingBesidesChunked(" Chunked ,, "), std::nullopt);
  EXPECT_EQ(firstTransferCodingBesidesChunked("gzip, chunked"), "gzip");
  EXPECT_EQ(firstTransferCodingBesidesChunked("zstd, chunked"), "zstd");
  EXPECT_EQ(firstTransferCodingBesidesChunked("chunked, compress"), "compress");
  // libcurl 8 refuses them itself, in these words.
  EXPECT_EQ(transferCodingRefusedIn("Unsolicited Transfer-Encoding (zstd) found"), "zstd");
  EXPECT_EQ(transferCodingRefusedIn("A Transfer-Encoding (compress) was listed after chunked"), "compress");
  EXPECT_EQ(transferCodingRefusedIn("Unsolicited Transfer-Encoding () found"), std::nullopt);
  EXPECT_EQ(transferCodingRefusedIn("Reject response due to 'chunked' not being the last Transfer-Encoding"),
            std::nullopt);
  EXPECT_EQ(transferCodingRefusedIn("Unrecognized content encoding type"), std::nullopt);
  EXPECT_EQ(unsupportedTransferCodingCause("x\"y"),
            "response in an unsupported transfer coding \"x\\\"y\" (supported: chunked)");
}

TEST(ContentCodingTest, OnlyBrotliLayersKeepALargeWindow) {
  EXPECT_EQ(largeWindowCodings("gzip, deflate, x-gzip, zstd"), 0U);
  EXPECT_EQ(largeWindowCodings("br"), 1U);
  EXPECT_EQ(largeWindowCodings(" BR ,gzip,\tbr"), 2U);
  EXPECT_EQ(largeWindowCodings("br, br, br, br, br"), 5U);
  EXPECT_EQ(largeWindowCodings("brotli, br;q=1"), 0U);
}

TEST(ContentCodingTest, TheCauseQuotesTheCodingAndListsTheDecodedOnes) {
  EXPECT_EQ(undecodableCodingCause("compress", std::vector<std::string>{"deflate", "gzip", "br"}),
            "response in an unsupported content coding \"compress\" (supported: deflate, gzip, br)");
  EXPECT_EQ(undecodableCodingCause("x\ny", {}),
            "response in an unsupported content coding \"x\\ny\" (supported: none)");
}

}  // namespace

}  // namespace http
