// Tests for reading the response envelope: keys in any case, merged data, the raw error and its test.
#include "api/envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "json/reader.h"

namespace api {

namespace {

// Two fields, so that one test can set them from separate "data" objects and see whether the first
// value survives the second.
struct testData {
  std::string Text;
  std::int64_t Count = 0;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("text", &testData::Text), json::field("count", &testData::Count)};
  }
};

TEST(Envelope, KeysInAnyCaseMergedDataAndReportedError) {
  apiEnvelope<testData> envelope;
  ASSERT_TRUE(json::readRecord(R"({"DATA":{"Text":"x"},"Error":{"message":"m"},"extra":1})", envelope));
  EXPECT_EQ(envelope.Data.Text, "x");
  EXPECT_EQ(envelope.Error.bytes, R"({"message":"m"})");
  EXPECT_TRUE(hasReportedError(envelope));

  apiEnvelope<testData> nullError;
  // The second "data" object sets only the count, so the text "y" must remain: repeated objects
  // merge rather than replace. The error is kept as the bytes "null", which is present but not
  // reported.
  ASSERT_TRUE(json::readRecord(R"({"data":{"text":"y"},"data":{"count":2},"error":null})", nullError));
  EXPECT_EQ(nullError.Data.Text, "y");
  EXPECT_EQ(nullError.Data.Count, 2);
  EXPECT_EQ(nullError.Error.bytes, "null");
  EXPECT_FALSE(hasReportedError(nullError));
  // An envelope that was never read has empty error bytes, the other unreported state.
  EXPECT_FALSE(hasReportedError(apiEnvelope<testData>{}));

  apiEnvelope<testData> topLevelNull;
  ASSERT_TRUE(json::readRecord("null", topLevelNull));
  EXPECT_FALSE(hasReportedError(topLevelNull));
}

}  // namespace

}  // namespace api
