// Tests for the PIX charge request body as written for the service, and its answer as read.
#include "commands/pix_records.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "api/envelope.h"
#include "common/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace commands {

namespace {

// Inside a record whose wire field is named Status, where plain `Status` is that field, the error type
// still has a name.
struct answerNamingTheErrorType : pixQrCodeResponse {
  static common::Status check() { return {}; }
};
static_assert(std::is_same_v<decltype(answerNamingTheErrorType::check()), common::Status>);
static_assert(std::is_same_v<decltype(answerNamingTheErrorType::Status), std::string>);

TEST(PixRecords, WrittenJson) {
  pixQrCodeRequest minimal;
  minimal.Amount = 1050;
  minimal.ExpiresIn = 1800;
  EXPECT_EQ(json::writeRecord(minimal), R"({"amount":1050,"expiresIn":1800})");

  pixQrCodeRequest empty;
  EXPECT_EQ(json::writeRecord(empty), R"({"amount":0})");

  pixQrCodeRequest full;
  full.Amount = 1;
  full.ExpiresIn = 60;
  full.Description = "Pedido";
  full.Customer = pixCustomerInput{};
  full.Metadata = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(json::writeRecord(full),
            R"({"amount":1,"expiresIn":60,"description":"Pedido","customer":{"name":"","cellphone":"","email":"",)"
            R"("taxId":""},"metadata":{"a":"1","b":"2"}})");
}

// A key matches a field whose own key has capitals when the two fold alike, through ICU or ASCII alone.
TEST(PixRecords, AnswerKeysMatchTheFieldsUnderCaseFolding) {
  const struct {
    std::string body;
    std::string expiresAt;
  } cases[] = {
      {R"({"data":{"expire\u017FAt":"x"}})", "x"},  // U+017F folds to 's'
      {R"({"DATA":{"EXPIRESAT":"y"}})", "y"},
      {R"({"data":{"expiresat":"z"}})", "z"},
  };
  for (const auto& c : cases) {
    api::apiEnvelope<pixQrCodeResponse> answer;
    ASSERT_TRUE(json::readRecord(c.body, answer)) << c.body;
    EXPECT_EQ(answer.Data.ExpiresAt, c.expiresAt) << c.body;
  }
}

}  // namespace

}  // namespace commands
