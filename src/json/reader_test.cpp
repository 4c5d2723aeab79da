// Tests for reading JSON bodies into records: every reading rule, errors, depth and all-or-nothing.
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/test_records.h"

namespace {

// Bodies written by hand go through json::readRecord, and the tests compare the whole record or
// look for a part of the error message. This helper and readError each start from a default
// testRecord, so no body sees what another left behind. Tests that need another record type, a
// record filled beforehand or no record at all call readRecord, validateJson or readString
// themselves. The later tests build very deep or very long input, to check the nesting limit and
// the size of the buffer a text is read into.
testRecord read(const std::string& body) {
  testRecord record;
  common::Status status = json::readRecord(body, record);
  EXPECT_TRUE(status.has_value()) << body << ": " << (status ? "" : status.error().message);
  return record;
}

// When a body is accepted after all, the expectation here has already failed and an empty string
// comes back, in which the caller finds no message part either.
std::string readError(const std::string& body) {
  testRecord record;
  common::Status status = json::readRecord(body, record);
  EXPECT_FALSE(status.has_value()) << body;
  return status ? "" : status.error().message;
}

TEST(JsonReader, AcceptedBodies) {
  struct Case {
    std::string body;
    testRecord expected;
  };
  testRecord merged;
  // Expected from two "inner" objects in one body: the second is read over the first, so name
  // keeps "x" and taxId goes from "q" to "y".
  merged.Inner = {"x", "y"};
  testRecord nulls;
  // A null leaves the text, count, tags and inner members at their defaults, but a plain raw value
  // takes the four bytes of the null as its content.
  nulls.Raw.bytes = "null";
  const std::vector<Case> cases = {
      {"{}", {}},
      {" \t\r\n{ \"text\" : \"a\" }\n ", {.Text = "a"}},
      {"null", {}},
      {" null ", {}},
      {R"({"TEXT":"a","Count":5})", {.Text = "a", .Count = 5}},
      {R"({"inner":{"TAXID":"t","NAME":"n"}})", {.Inner = {"n", "t"}}},  // the field's own "taxId" is folded too
      {R"({"tag\u017f":{"k":"v"}})", {.Tags = {{"k", "v"}}}},            // U+017F folds to 's'
      {R"({"text":"a","text":"b","TEXT":"c"})", {.Text = "c"}},
      {R"({"inner":{"name":"x","taxId":"q"},"inner":{"taxId":"y"}})", merged},
      {R"({"text":null,"count":null,"inner":null,"extra":null,"tags":null,"raw":null})", nulls},
      {R"({"unknown":[1,{"a":[true,false,null,-1.5e-3]}],"other":"\u0000"})", {}},
      {R"({"count":-0})", {}},
      {R"({"count":9223372036854775807,"total":-9223372036854775808})",
       {.Count = 9223372036854775807, .Total = -9223372036854775807 - 1}},
      {R"({"text":"\ud83d\ude00 \ud800 \udc00 \ud800\u0041 \ud800\ud800x"})",
       {.Text = "\xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"
                "A \xEF\xBF\xBD\xEF\xBF\xBDx"}},
      {R"({"text":"\"\\\/\b\f\n\r\t\u00e7\u20AC"})", {.Text = "\"\\/\b\f\n\r\t\xC3\xA7\xE2\x82\xAC"}},
      {"{\"text\":\"a\xFF"
       "b\xC3\xA7\xED\xA0\x80\"}",
       {.Text = "a\xEF\xBF\xBD"
                "b\xC3\xA7\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"{\"text\":\"\x7F\"}", {.Text = "\x7F"}},
      {R"({"raw" : [1, "x"] , "extra":{"name":"n"}})", {.Extra = testInner{"n", ""}, .Raw = {R"([1, "x"])"}}},
      {"{\"raw\":\"a\xFF\"}", {.Raw = {"\"a\xFF\""}}},  // the raw value keeps the bytes
      {R"({"raw":{"a":1},"raw":"later"})", {.Raw = {R"("later")"}}},
      {R"({"tags":{"a":"1","a":"2","b":null}})", {.Tags = {{"a", "2"}, {"b", ""}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.body), c.expected) << c.body;
}

TEST(JsonReader, ExactKeyWinsOverAnEarlierFoldedOne) {
  struct Case {
    std::string body;
    testTwinKeys expected;
  };
  // A folded match is only remembered while the search goes on for an exact one. "Name" therefore
  // reaches Capital although Lower folds to the same key and comes first, while "NAME" equals
  // neither and falls to Lower. The Kelvin sign U+212A folds to "k" but has a field spelled
  // exactly so, whereas "K" has none and goes to Letter.
  const std::vector<Case> cases = {
      {R"({"name":"a","Name":"b"})", {.Lower = "a", .Capital = "b"}},
      {R"({"Name":"b","name":"a"})", {.Lower = "a", .Capital = "b"}},
      {R"({"NAME":"c"})", {.Lower = "c"}},
      {R"({"Name":"b","nAmE":"c"})", {.Lower = "c", .Capital = "b"}},
      {R"({"\u212A":"kelvin","k":"k"})", {.Letter = "k", .Kelvin = "kelvin"}},
      {"{\"\xE2\x84\xAA\":\"kelvin\"}", {.Kelvin = "kelvin"}},
      {R"({"K":"capital"})", {.Letter = "capital"}},
      {R"({"\u212a":"kelvin","K":"capital"})", {.Letter = "capital", .Kelvin = "kelvin"}},
  };
  for (const Case& c : cases) {
    testTwinKeys record;
    ASSERT_TRUE(json::readRecord(c.body, record)) << c.body;
    EXPECT_EQ(record, c.expected) << c.body;
  }
}

TEST(JsonReader, RejectedBodies) {
  struct Case {
    std::string body;
    std::string error;  // a part of the message
  };
  // Offsets count bytes from the start of the body: in {"text":1} the number stands at 8. Whether
  // a number is an integer depends on how it is written, so 1.0 and 1e2 are refused despite their
  // whole values. In 01 the 0 is already a complete number, so the complaint is about the 1 that
  // follows the pair. Members without a field are still checked for syntax.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character '\\xef' looking for beginning of value at offset 0"},
      {"{} {}", "invalid character '{' after top-level value at offset 3"},
      {"{}x", "after top-level value"},
      {"{", "unexpected end of JSON input"},
      {R"({"text":"a")", "unexpected end of JSON input"},
      {R"({"text":"a",})", "looking for beginning of object key string"},
      {R"({"text" "a"})", "after object key"},
      {R"({'text':"a"})", "looking for beginning of object key string"},
      {"[]", "cannot read array into object"},
      {"\"x\"", "cannot read string into object"},
      {"[1,]", "looking for beginning of value"},  // a syntax error wins over the type error
      {R"({"text":1})", "cannot read number into text field \"text\" at offset 8"},
      {R"({"text":{}})", "cannot read object into text field"},
      {R"({"count":"1"})", "cannot read string into integer field \"count\""},
      {R"({"count":true})", "cannot read boolean into integer field"},
      {R"({"inner":"x"})", "cannot read string into object field \"inner\""},
      {R"({"extra":[]})", "cannot read array into object field"},
      {R"({"tags":{"a":1}})", "cannot read number into text field \"a\""},
      {R"({"count":1.0})", "cannot read number 1.0 into integer field \"count\""},
      {R"({"count":1e2})", "cannot read number 1e2 into integer field"},
      {R"({"count":9223372036854775808})", "overflows integer field"},
      {R"({"count":-9223372036854775809})", "overflows integer field"},
      {R"({"count":01})", "invalid character '1' after object key:value pair"},
      {R"({"count":-})", "in numeric literal"},
      {R"({"count":1.})", "after decimal point"},
      {R"({"count":+1})", "looking for beginning of value"},
      {"{\"text\":\"a\tb\"}", "invalid character '\\x09' in string literal"},
      {"{\"text\":\"a\x01\"}", "in string literal"},
      {R"({"text":"\x41"})", "in string escape code"},
      {R"({"text":"\u12G4"})", "in \\u hexadecimal character escape"},
      {R"({"unknown":[1,2,}]})", "looking for beginning of value"},
      {R"({"unknown":tru})", "in literal true"},
      {R"({"unknown":nul})", "in literal null"},
      {R"({"unknown":NaN})", "looking for beginning of value"},
      {R"({"unknown":"\ud800\u"})", "hexadecimal character escape"},
  };
  for (const Case& c : cases) {
    const std::string error = readError(c.body);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.body << " gave: " << error;
  }
}

TEST(JsonReader, AnErrorQuotesNothingOfTheSecretsItIsGiven) {
  common::Secrets secrets;
  common::addSecretForm(secrets, "424242");
  common::addSecretForm(secrets, "k");
  const struct {
    std::string_view body, error;
  } cases[] = {
      {R"({"count":42424242424242424242})", "number *** overflows integer field \"count\" at offset 9"},
      {R"({"count":424242.5})", "cannot read number ***.5 into integer field \"count\" at offset 9"},
      {R"({"text":k})", "invalid character '***' looking for beginning of value at offset 8"},
      {R"({"text":x})", "invalid character 'x' looking for beginning of value at offset 8"},
  };
  for (const auto& c : cases) {
    testRecord record;
    const common::Status status = json::readRecord(c.body, record, &secrets);
    ASSERT_FALSE(status.has_value()) << c.body;
    EXPECT_EQ(status.error().message, c.error) << c.body;
  }
}

TEST(JsonReader, FailureLeavesTheRecordAsItWas) {
  testRecord record;
  record.Text = "before";
  record.Count = 7;
  // The first three members read well and only the second "count" fails. None of them may show,
  // because readRecord fills a record of its own and moves it out only on success.
  ASSERT_FALSE(json::readRecord(R"({"text":"after","count":8,"inner":{"name":"x"},"count":"bad"})", record));
  EXPECT_EQ(record.Text, "before");
  EXPECT_EQ(record.Count, 7);
  EXPECT_EQ(record.Inner.Name, "");
}

// A depth of 2 gives [[]], so the text is valid JSON for any depth above zero.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, NestingDepthIsBounded) {
  // The envelope itself is the first level.
  EXPECT_TRUE(read("{\"skip\":" + nested(json::maxNestingDepth - 1) + "}") == testRecord{});
  // One array more than the line above: with the enclosing object this makes 10001 levels.
  EXPECT_NE(readError("{\"skip\":" + nested(json::maxNestingDepth) + "}").find("exceeded max nesting depth of 10000"),
            std::string::npos);
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(json::readRecord("{\"raw\":" + std::string(1'000'000, '[') + "}", *std::make_unique<testRecord>()));
  EXPECT_FALSE(json::validateJson(std::string(1'000'000, '{')));
  // With no object around them the arrays may use every level themselves, and one more is refused.
  EXPECT_TRUE(json::validateJson(nested(json::maxNestingDepth)));
  EXPECT_FALSE(json::validateJson(nested(json::maxNestingDepth + 1)));
}

TEST(JsonReader, LongStringsAndManyKeys) {
  const std::string longText(5'000'000, 'a');
  EXPECT_EQ(read("{\"text\":\"" + longText + "\"}").Text, longText);
  std::string manyKeys = "{";
  // Each round adds a "text" that replaces the one before and a key such as "k0" that no field
  // matches, so its value is skipped. The comma left by the last round is followed by the "count"
  // member below.
  for (int i = 0; i < 200'000; ++i)
    manyKeys += "\"text\":\"" + std::to_string(i) + "\",\"k" + std::to_string(i) + "\":0,";
  manyKeys += "\"count\":1}";
  const testRecord record = read(manyKeys);
  // The last of the 200,000 repeated members wins, and the count after them shows that reading
  // went on to the end.
  EXPECT_EQ(record.Text, "199999");
  EXPECT_EQ(record.Count, 1);
}

// Plain bytes are passed over eight at a time: each byte that ends a run is found wherever it stands
// in a word, and a string that ends inside a word or after its last whole word is read to its end.
TEST(JsonReader, EveryByteThatEndsARunIsFoundAtEveryOffset) {
  const struct {
    std::string written;  // after k plain bytes, followed by more plain bytes and the closing quote
    std::string text;     // what it stands for; empty for a control byte, which is an error
  } stops[] = {
      {R"(\t)", "\t"}, {R"(\")", "\""}, {"\xFF", "\xEF\xBF\xBD"}, {"\xC3\xA7", "\xC3\xA7"}, {"\x7F", "\x7F"},
      {"\x1F", ""},    {"\x01", ""},
  };
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string before(k, 'a');
    const std::string after(19 - k, 'b');
    for (const auto& stop : stops) {
      const std::string body = "\"" + before + stop.written + after + "\"";
      for (const bool keep : {true, false}) {
        json::Cursor cursor{body};
        std::string text;
        const common::Status read = json::readString(cursor, keep ? &text : nullptr);
        if (stop.text.empty()) {
          ASSERT_FALSE(read) << k;
          EXPECT_EQ(read.error().message, "invalid character '\\x" + std::string(stop.written == "\x1F" ? "1f" : "01") +
                                              "' in string literal at offset " + std::to_string(k + 1));
          continue;
        }
        ASSERT_TRUE(read) << k << " " << stop.written;
        EXPECT_EQ(cursor.pos, body.size()) << k << " " << stop.written;
        if (keep) {
          EXPECT_TRUE(text == before + stop.text + after) << k << " " << stop.written;
        }
      }
    }
    // The closing quote, and the end of the input before it.
    const std::string closed = "\"" + before + "\",\"";
    json::Cursor cursor{closed};
    std::string text;
    ASSERT_TRUE(json::readString(cursor, &text));
    EXPECT_EQ(text, before);
    EXPECT_EQ(cursor.pos, k + 2);
    const std::string open = "\"" + before;
    json::Cursor unterminated{open};
    const common::Status read = json::readString(unterminated, nullptr);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "unexpected end of JSON input");
  }
}

}  // namespace

// A long text is made in one buffer of its exact size, however its bytes were written: a measure that
// disagreed with the decoding would leave the buffer grown by doubling, or larger than the text.
TEST(JsonReader, ALongTextTakesABufferOfItsSize) {
  const struct {
    std::string written;
    std::string text;
  } pieces[] = {
      {"abc", "abc"},
      {"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\n\"\/)", "\n\"/"},
      {R"(\u0041\u00e7\u20ac\ud83d\ude00\ud800)", "A\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"},
  };
  for (const auto& piece : pieces) {
    std::string written;
    std::string text;
    // Even the shortest pieces give 15,000 bytes of text, far more than std::string keeps inside
    // the object, where the capacity would not follow the size.
    for (int i = 0; i < 5000; ++i) {
      written += piece.written;
      text += piece.text;
    }
    const testRecord record = read("{\"text\":\"" + written + "\"}");
    // Compared with == inside EXPECT_TRUE, so a mismatch prints the piece and not the many
    // thousands of bytes on both sides.
    EXPECT_TRUE(record.Text == text) << piece.written;
    // readRecord moves its record into the result, so this is the capacity of the buffer that the
    // reader filled.
    EXPECT_EQ(record.Text.capacity(), text.size()) << piece.written;
    const std::string quoted = "\"" + written + "\"";
    // The cursor starts on the opening quote, since readString takes the whole token.
    json::Cursor cursor{quoted};
    std::string after = "prefix: ";  // readString appends
    ASSERT_TRUE(json::readString(cursor, &after));
    EXPECT_TRUE(after == "prefix: " + text) << piece.written;
    // The exact size includes the 8 bytes that were there before: for "abc" it is 8 + 15,000 =
    // 15,008.
    EXPECT_EQ(after.capacity(), after.size()) << piece.written;
  }
}
