// Tests for writing records as JSON: field order and omitted fields.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "json/test_records.h"

namespace {

TEST(JsonWriter, FieldsInOrderAndEmptyOnesOmittedWhenMarked) {
  EXPECT_EQ(json::writeRecord(testRecord{}), R"({"text":"","count":0,"inner":{"name":"","taxId":""}})");

  testRecord full;
  full.Text = "a";
  // Written as a subtraction because the literal 9223372036854775808 does not fit in a signed
  // 64-bit integer before the minus is applied.
  full.Count = -9223372036854775807 - 1;
  full.Note = "n";
  full.Total = 9223372036854775807;
  full.Inner = {"x", "y"};
  // Present but with empty members: it is still written, since only an absent Extra counts as
  // empty.
  full.Extra = testInner{};
  // Entered as b, a but expected in key order, with the angle brackets escaped.
  full.Tags = {{"b", "2"}, {"a", "<1>"}};
  full.Raw.bytes = R"({"k":[1,2]})";
  EXPECT_EQ(json::writeRecord(full),
            R"({"text":"a","count":-9223372036854775808,"note":"n","total":9223372036854775807,)"
            R"("inner":{"name":"x","taxId":"y"},"extra":{"name":"","taxId":""},)"
            R"("tags":{"a":"\u003c1\u003e","b":"2"},"raw":{"k":[1,2]}})");
}

}  // namespace
