// Tests for the check that printed output reached its stream.
#include "common/output_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace common {

namespace {

TEST(FlushOutputTest, WrittenOutputIsSuccess) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  std::fputs("status=PAID\n", stream);
  EXPECT_TRUE(flushOutput(stream).has_value());
  std::fclose(stream);
}

TEST(FlushOutputTest, LostOutputIsAnError) {
  struct Case {
    const char* name;
    int buffering;
    std::string message;
  };
  // Buffered, the write fails in the flush, which knows why; unbuffered it failed before.
  const Case cases[] = {
      {"buffered", _IOFBF, "falha ao escrever a saída: no space left on device"},
      {"unbuffered", _IONBF, "falha ao escrever a saída"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* stream = std::fopen("/dev/full", "w");
    ASSERT_NE(stream, nullptr);
    std::setvbuf(stream, nullptr, c.buffering, BUFSIZ);
    std::fputs("00020126580014br.gov.bcb.pix\nID: pix_abc123\n", stream);
    const Status flushed = flushOutput(stream);
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().message, c.message);
    std::fclose(stream);
  }
}

}  // namespace

}  // namespace common
