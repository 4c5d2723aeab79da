// Tests for writeAll: every part, in order, whatever their number and size and however the pipe takes them.
#include "common/write_all.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace common {

namespace {

TEST(WriteAllTest, EveryPartInOrderPastOneBatchAndAFullPipe) {
  // More parts than one writev takes here, empty ones among them, and one larger than a pipe holds.
  std::vector<std::string> texts;
  for (int i = 0; i < 19; ++i)
    texts.push_back(i % 5 == 0 ? std::string()
                               : std::string(static_cast<std::size_t>(1 + i), static_cast<char>('a' + i)));
  texts[7] = std::string(1 << 20, 'z');
  const std::vector<std::string_view> parts(texts.begin(), texts.end());
  std::string expected;
  for (const std::string& text : texts) expected += text;

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string read;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) read.append(buffer, static_cast<size_t>(n));
  });
  writeAll(ends[1], parts);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(read, expected);
}

}  // namespace

}  // namespace common
