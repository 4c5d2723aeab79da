// Tests for loading libcurl at run time.
#include "http/curl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace http {

namespace {

TEST(CurlLibraryTest, LoadsTheSystemLibraryAndItsFunctions) {
  common::Result<CurlLibrary> library = loadCurlLibrary();
  ASSERT_TRUE(library.has_value()) << library.error().message;
  EXPECT_STREQ(library->easyStrerror(CURLE_OK), "No error");
}

TEST(CurlLibraryTest, TheDecodersAreTheOnesCurlVersionInfoNames) {
  common::Result<CurlLibrary> library = loadCurlLibrary();
  ASSERT_TRUE(library.has_value()) << library.error().message;
  void* const loaded = dlopen(curlLibraryName, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(loaded, nullptr);
  const auto versionInfo = reinterpret_cast<decltype(&curl_version_info)>(dlsym(loaded, "curl_version_info"));
  ASSERT_NE(versionInfo, nullptr);
  constexpr int decoders = CURL_VERSION_LIBZ | CURL_VERSION_BROTLI;
  EXPECT_EQ(library->decoderFeatures, versionInfo(CURLVERSION_NOW)->features & decoders);
}

TEST(CurlLibraryTest, AFailureToLoadNamesTheLibrary) {
  common::Result<CurlLibrary> library = loadCurlLibrary("libquenvo-absent.so.4");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().message.find("libquenvo-absent.so.4"), std::string::npos) << library.error().message;
}

TEST(CurlLibraryTest, AMissingFunctionIsNamed) {
  // The C library loads but has none of libcurl's functions.
  common::Result<CurlLibrary> library = loadCurlLibrary("libc.so.6");
  ASSERT_FALSE(library.has_value());
  EXPECT_NE(library.error().message.find("curl_global_init"), std::string::npos) << library.error().message;
}

}  // namespace

}  // namespace http
