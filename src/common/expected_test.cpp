// Tests for quenvo::expected's comparisons and checked value(), which the stand-in shares with the standard one.
#include "common/expected.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

#include "common/error.h"

namespace common {

namespace {

using Number = quenvo::expected<int, std::string>;
using Done = quenvo::expected<void, std::string>;
using Failure = quenvo::unexpected<std::string>;

// Covers each pairing of the comparison operators: value, error and plain operand, for both the
// general and the void form. The != checks, and those with the plain operand on the left, rest on
// the language rewriting them in terms of operator==.
TEST(Expected, ComparesValuesWithValuesAndErrorsWithErrors) {
  const Number one = 1;
  const Number failed = Failure("x");
  EXPECT_TRUE(one == Number(1));
  EXPECT_TRUE(one != Number(2));
  EXPECT_TRUE(one != failed);
  EXPECT_TRUE(failed == Number(Failure("x")));
  EXPECT_TRUE(failed != Number(Failure("y")));
  EXPECT_TRUE(one == 1);
  EXPECT_TRUE(1 == one);
  EXPECT_TRUE(failed != 1);
  EXPECT_TRUE(failed == Failure("x"));
  EXPECT_TRUE(one != Failure("x"));
  EXPECT_TRUE(Failure("x") == Failure("x"));

  const Done ok;
  const Done bad = Failure("x");
  EXPECT_TRUE(ok == Done());
  EXPECT_TRUE(ok != bad);
  EXPECT_TRUE(bad == Done(Failure("x")));
  EXPECT_TRUE(bad != Done(Failure("y")));
  EXPECT_TRUE(bad == Failure("x"));
  EXPECT_TRUE(ok != Failure("x"));

  // A Result compares with its value as the tests of every module use it.
  const Result<std::string> text = std::string("a");
  // The literal is compared with the string inside, through the operator that Result declares
  // itself.
  EXPECT_TRUE(text == "a");
  EXPECT_TRUE(text != std::string("b"));
  // The error's text is also "a", yet the result differs from "a": an error is never taken for a
  // value.
  EXPECT_TRUE(Result<std::string>(fail("a")) != "a");
}

TEST(Expected, ValueThrowsTheErrorWhenThereIsNoValue) {
  Number one = 1;
  EXPECT_EQ(one.value(), 1);
  EXPECT_EQ(std::as_const(one).value(), 1);
  EXPECT_EQ(std::move(one).value(), 1);
  EXPECT_NO_THROW(Done().value());

  // The two lvalue calls must leave the error in place, since the rvalue call after them still
  // expects to throw "x".
  Number failed = Failure("x");
  EXPECT_THROW((void)failed.value(), quenvo::bad_expected_access<std::string>);
  EXPECT_THROW((void)std::as_const(failed).value(), quenvo::bad_expected_access<std::string>);
  try {
    (void)std::move(failed).value();
    // Reached only if value() returns instead of throwing, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const quenvo::bad_expected_access<std::string>& thrown) {
    EXPECT_EQ(thrown.error(), "x");
  }
  try {
    Done(Failure("y")).value();
    ADD_FAILURE() << "no exception";
  } catch (const quenvo::bad_expected_access<std::string>& thrown) {
    EXPECT_EQ(thrown.error(), "y");
  }
  const Done bad = Failure("z");
  // Both checks catch through base classes, which do not depend on the error type.
  EXPECT_THROW(bad.value(), quenvo::bad_expected_access<void>);
  EXPECT_THROW(bad.value(), std::exception);
}

}  // namespace

}  // namespace common
