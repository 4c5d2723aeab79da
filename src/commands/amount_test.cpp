// Tests for reading amounts in reais into cents.
#include "commands/amount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

namespace commands {

namespace {

// Runs parseAmountToCents over a table of texts, each paired with its exact cents or its exact
// error message. The variant's held type decides which assertions a row gets, so a row cannot ask
// for both. Error rows are built by the helpers below, which repeat the parser's wording and
// thereby pin it. A separate test looks at the cause kept inside a wrapped error, which the table
// does not cover.
struct AmountCase {
  std::string text;
  // Either the cents or the exact error message.
  std::variant<std::int64_t, std::string> expected;
};

// Must stay above amountCases: the table copies this string during dynamic initialization, which
// follows the order of definition within a file.
const std::string notAboveZero = "o valor precisa ser maior que zero";

// The argument brings its own quotes and escapes, and shows the text after commas became points:
// "1.234,56" is reported as "1.234.56".
std::string invalidSyntax(const std::string& quoted) {
  return "valor inválido: parsing " + quoted + ": invalid syntax";
}
std::string outOfRange(const std::string& quoted) {
  return "valor inválido: parsing " + quoted + ": value out of range";
}

// The rounding rows follow from double arithmetic. "0,004" gives 0.4 + 0.5 = 0.9, truncated to 0,
// yet is accepted because the value itself is above zero. "1,005" is stored slightly low, so it
// becomes 100.49999999999999 + 0.5 and truncates to 100. For "45035996273704.97" the sum
// 4503599627370497.5 has no double of its own and ties to the even 4503599627370498.
// "1.7976931348623157e308" is a finite double, but times 100 it leaves the range.
const AmountCase amountCases[] = {
    {"10", 1000},
    {"10,5", 1050},
    {"10.50", 1050},
    {" \t7,25\u00a0\n", 725},
    {"\u30007,25\u2028", 725},
    {"0,01", 1},
    {"0,005", 1},
    {"0,004", 0},
    {"0.001", 0},
    {"1,005", 100},
    {"0.0049999999999999994", 1},
    {"45035996273704.97", 4503599627370498},
    {"1.000", 100},
    {"1,000", 100},
    {"1e-400", notAboveZero},
    {"1e-320", 0},
    {"4.9406564584124654e-324", 0},
    {"2.4703282292062328e-324", 0},             // just above half the smallest subnormal: rounds up to it
    {"2.4703282292062327e-324", notAboveZero},  // just below: reads as zero
    {"1e-99999999999999999999999", notAboveZero},
    {"0.000000000000000000000000000000000000001e-300", notAboveZero},
    {"2.675", 268},
    {"3,495", 350},
    {"3.499", 350},
    {"1e2", 10000},
    {"1E2", 10000},
    {"5e+1", 5000},
    {"+5", 500},
    {"+,5", 50},
    {".5", 50},
    {",5", 50},
    {"-,5", notAboveZero},
    {"5.", 500},
    {"5,", 500},
    {"5.e1", 5000},
    {"1e309", outOfRange("\"1e309\"")},
    {"-1e309", outOfRange("\"-1e309\"")},
    {"1.7976931348623157e308", outOfRange("\"1.7976931348623157e308\"")},
    {"1.234,56", invalidSyntax("\"1.234.56\"")},
    {"1,2,3", invalidSyntax("\"1.2.3\"")},
    {"-5", notAboveZero},
    {"0", notAboveZero},
    {"0,00", notAboveZero},
    {"-0", notAboveZero},
    {"0e999999", notAboveZero},
    {"", "valor vazio"},
    {" \t\r\n\u00a0\u3000", "valor vazio"},
    // Forms the number reader could take but amounts do not.
    {"0x1p3", invalidSyntax("\"0x1p3\"")},
    {"0X10", invalidSyntax("\"0X10\"")},
    {"1_000", invalidSyntax("\"1_000\"")},
    {"inf", invalidSyntax("\"inf\"")},
    {"Infinity", invalidSyntax("\"Infinity\"")},
    {"+INF", invalidSyntax("\"+INF\"")},
    {"-inf", invalidSyntax("\"-inf\"")},
    {"NaN", invalidSyntax("\"NaN\"")},
    {"nan", invalidSyntax("\"nan\"")},
    // Cents must stay below 2^63.
    {"9.3e16", outOfRange("\"9.3e16\"")},
    {"92233720368547740", 9223372036854774784},                  // the largest value accepted
    {"92233720368547760", outOfRange("\"92233720368547760\"")},  // the next double: cents reach 2^63
    // Not decimal numbers.
    {".", invalidSyntax("\".\"")},
    {",", invalidSyntax("\".\"")},
    {"+", invalidSyntax("\"+\"")},
    {"-", invalidSyntax("\"-\"")},
    {"+-5", invalidSyntax("\"+-5\"")},
    {"++5", invalidSyntax("\"++5\"")},
    {"1e", invalidSyntax("\"1e\"")},
    {"1e+", invalidSyntax("\"1e+\"")},
    {"e5", invalidSyntax("\"e5\"")},
    {".e5", invalidSyntax("\".e5\"")},
    {"1 000", invalidSyntax("\"1 000\"")},
    {"R$10", invalidSyntax("\"R$10\"")},
    {"10reais", invalidSyntax("\"10reais\"")},
    {"1e5.5", invalidSyntax("\"1e5.5\"")},
    {"\xff"
     "1",
     invalidSyntax("\"\\xff1\"")},
    {"1\u00a0000", invalidSyntax("\"1\\u00a0000\"")},
    {"\"1\"", invalidSyntax("\"\\\"1\\\"\"")},
};

TEST(ParseAmountToCents, Table) {
  for (const AmountCase& c : amountCases) {
    // Names the row in a failure, since all rows share the same assertion lines.
    SCOPED_TRACE("text: " + c.text);
    const common::Result<std::int64_t> got = parseAmountToCents(c.text);
    // get_if returns null when the row holds a message, which selects the other branch.
    if (const auto* cents = std::get_if<std::int64_t>(&c.expected)) {
      // ASSERT leaves the test before the dereference below, and the streamed error is evaluated
      // only when the assertion fails.
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(*got, *cents);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message, std::get<std::string>(c.expected));
    }
  }
}

}  // namespace

}  // namespace commands
