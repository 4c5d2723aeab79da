// Tests for wrapping error values.
#include "common/error.h"

#include <gtest/gtest.h>

namespace common {

TEST(Error, WrapPrefixesTheMessage) {
  Error inner = makeError("open .env: permission denied");
  Error outer = wrapError("falha ao carregar .env", inner);
  EXPECT_EQ(outer.message, "falha ao carregar .env: open .env: permission denied");
  Error twice = wrapError("a", outer);
  EXPECT_EQ(twice.message, "a: falha ao carregar .env: open .env: permission denied");
}

TEST(Error, NoticesStackBelowEachOtherAndSurviveWrapping) {
  Error error = withNotice(withNotice(makeError("x"), "first"), "second");
  EXPECT_EQ(error.notice, "first\nsecond");
  EXPECT_EQ(wrapError("p", error).notice, "first\nsecond");
}

}  // namespace common
