// Tests for loading ICU's common library at run time.
#include "common/icu_library.h"

#include <gtest/gtest.h>

#include <string>

namespace common {

namespace {

TEST(IcuLibraryTest, LoadsTheLibraryOfTheHeadersAndItsFunctions) {
  const Result<IcuLibrary>& library = icuLibrary();
  ASSERT_TRUE(library.has_value()) << library.error().message;
  EXPECT_EQ(library->toUpper(U'a'), U'A');
  EXPECT_STREQ(library->errorName(U_ZERO_ERROR), "U_ZERO_ERROR");
}

TEST(IcuLibraryTest, AFailureToLoadNamesTheLibrary) {
  Result<IcuLibrary> library = loadIcuLibrary("libquenvo-absent.so.72");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().message.find("libquenvo-absent.so.72"), std::string::npos) << library.error().message;
}

TEST(IcuLibraryTest, AMissingFunctionIsNamed) {
  // The C library loads but has none of ICU's functions.
  Result<IcuLibrary> library = loadIcuLibrary("libc.so.6");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().message.find("u_charType"), std::string::npos) << library.error().message;
}

}  // namespace

}  // namespace common
