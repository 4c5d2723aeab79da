// Tests for the withdrawal request body as written for the service.
#include "commands/withdraw_records.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace commands {

namespace {

// Compares the exact body text of one request without and with a description, and of a default
// request, so key order and omission are both fixed.
TEST(WithdrawRecords, WrittenJson) {
  withdrawRequest request;
  request.ExternalID = "withdraw-1700000000";
  request.Method = "PIX";
  request.Amount = 350;
  request.Pix = {"EMAIL", "a@b.c"};
  EXPECT_EQ(json::writeRecord(request),
            R"({"externalId":"withdraw-1700000000","method":"PIX","amount":350,"pix":{"type":"EMAIL","key":"a@b.c"}})");

  // Although set last, the description is written before "pix", because the order comes from
  // jsonFields.
  request.Description = "Aluguel";
  EXPECT_EQ(json::writeRecord(request), R"({"externalId":"withdraw-1700000000","method":"PIX","amount":350,)"
                                        R"("description":"Aluguel","pix":{"type":"EMAIL","key":"a@b.c"}})");

  // Nothing but the description disappears from an empty request.
  EXPECT_EQ(json::writeRecord(withdrawRequest{}),
            R"({"externalId":"","method":"","amount":0,"pix":{"type":"","key":""}})");
}

}  // namespace

}  // namespace commands
