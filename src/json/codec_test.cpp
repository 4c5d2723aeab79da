// Tests for the codec's table of member types: which types it takes, and optionals of each of them.
#include "json/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/test_records.h"
#include "json/writer.h"

namespace {

// The assertions at the top fix at compile time which types json::Supported takes, so a change to
// that set stops the build before a test runs. The tests then use a record with one optional
// member for each supported kind of value. Its defaulted equality compares whole records, and
// keeps an absent member apart from one that holds an empty value. One test writes records and
// reads the text back, while the other reads hand-written bodies and checks the record or a part
// of the error message.
static_assert(json::Supported<std::string> && json::Supported<std::int64_t> && json::Supported<json::RawValue> &&
              json::Supported<json::TextMap> && json::Supported<testInner> && json::Supported<testRecord>);
static_assert(json::Supported<std::optional<std::string>> && json::Supported<std::optional<std::int64_t>> &&
              json::Supported<std::optional<json::RawValue>> && json::Supported<std::optional<json::TextMap>> &&
              json::Supported<std::optional<testInner>>);
// Anything else is refused where a field is described, with the message of json::Field.
static_assert(!json::Supported<bool> && !json::Supported<int> && !json::Supported<double> &&
              !json::Supported<const char*> && !json::Supported<std::vector<std::string>> &&
              !json::Supported<std::map<std::string, std::int64_t>>);
// An optional is supported only for a type that is supported itself, and never around another
// optional: a JSON null could not tell the outer empty state from the inner one.
static_assert(!json::Supported<std::optional<bool>> && !json::Supported<std::optional<std::optional<std::string>>>);

// Optionals of every kind, always written.
struct optionals {
  std::optional<std::string> Text{};
  std::optional<std::int64_t> Count{};
  std::optional<json::TextMap> Tags{};
  std::optional<testInner> Inner{};
  std::optional<json::RawValue> Raw{};
  bool operator==(const optionals&) const = default;
  // The order of this tuple is the order of the members in the written text, which the exact
  // strings compared below rely on.
  static constexpr auto jsonFields() {
    return std::tuple{json::field("text", &optionals::Text), json::field("count", &optionals::Count),
                      json::field("tags", &optionals::Tags), json::field("inner", &optionals::Inner),
                      json::field("raw", &optionals::Raw)};
  }
};

// Starts with every member absent, so whatever the result holds came from body. If reading fails,
// the expectation is reported and the record comes back still absent, because readRecord leaves
// its output alone on failure.
optionals read(const std::string& body) {
  optionals record;
  common::Status status = json::readRecord(body, record);
  EXPECT_TRUE(status.has_value()) << body << ": " << (status ? "" : status.error().message);
  return record;
}

TEST(JsonCodec, OptionalsWriteAndReadBackAlike) {
  const optionals absent;
  const std::string absentWritten = R"({"text":null,"count":null,"tags":null,"inner":null,"raw":null})";
  EXPECT_EQ(json::writeRecord(absent), absentWritten);
  // Reading null leaves an optional as it was, so this holds because read starts from an absent
  // record.
  EXPECT_EQ(read(absentWritten), absent);

  // Present but empty is not absent.
  const optionals empty{"", 0, json::TextMap{}, testInner{}, json::RawValue{"[]"}};
  const std::string emptyWritten = R"({"text":"","count":0,"tags":{},"inner":{"name":"","taxId":""},"raw":[]})";
  EXPECT_EQ(json::writeRecord(empty), emptyWritten);
  EXPECT_EQ(read(emptyWritten), empty);

  // The written text is not spelled out here, only the round trip is checked. Raw must come back
  // with the very bytes {"e":1}.
  const optionals full{"a", -7, json::TextMap{{"k", "v"}}, testInner{"x", "y"}, json::RawValue{R"({"e":1})"}};
  EXPECT_EQ(read(json::writeRecord(full)), full);

  // Left out when absent only, where the field says so.
  testRecord record;
  EXPECT_EQ(json::writeRecord(record).find("label"), std::string::npos);
  record.Label = "";
  record.Limit = 0;
  // One search string spans both members, so it also checks that they are written next to each
  // other in this order.
  EXPECT_NE(json::writeRecord(record).find(R"("label":"","limit":0)"), std::string::npos);
}

TEST(JsonCodec, OptionalsReadLikeTheirValues) {
  struct Case {
    std::string body;
    optionals expected;
  };
  // A repeated key is read over what the earlier one left. Text and count end with the last value,
  // but tags gains the entry "b" beside "a", and inner keeps name "x" while taking taxId "y". A
  // raw value drops the white space around it and keeps that inside.
  const std::vector<Case> cases = {
      // A null leaves an optional as it was, as it leaves any other member.
      {R"({"text":"a","text":null,"count":3,"count":null,"inner":{"name":"x"},"inner":null})",
       {.Text = "a", .Count = 3, .Inner = testInner{"x", ""}}},
      {R"({"text":"a","text":"b","count":1,"count":2})", {.Text = "b", .Count = 2}},
      {R"({"tags":{"a":"1"},"tags":{"b":"2"},"inner":{"name":"x"},"inner":{"taxId":"y"}})",
       {.Tags = json::TextMap{{"a", "1"}, {"b", "2"}}, .Inner = testInner{"x", "y"}}},
      {R"({"raw": [1, 2] })", {.Raw = json::RawValue{"[1, 2]"}}},
      {R"({"raw":{},"raw":null})", {.Raw = json::RawValue{"{}"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;

  struct Rejected {
    std::string body;
    std::string error;  // a part of the message
  };
  const std::vector<Rejected> rejected = {
      {R"({"text":1})", "cannot read number into text field \"text\""},
      {R"({"count":1.5})", "cannot read number 1.5 into integer field \"count\""},
      {R"({"tags":{"a":[]}})", "cannot read array into text field \"a\""},
      {R"({"inner":"x"})", "cannot read string into object field \"inner\""},
      {R"({"text":nul})", "in literal null"},
      {R"({"raw":})", "looking for beginning of value"},
  };
  for (const Rejected& c : rejected) {
    optionals record;
    common::Status status = json::readRecord(c.body, record);
    // Must stop the test here, since the next line reads the error, which a successful status does
    // not have.
    ASSERT_FALSE(status.has_value()) << c.body;
    EXPECT_NE(status.error().message.find(c.error), std::string::npos) << c.body << " gave: " << status.error().message;
  }
}

}  // namespace
