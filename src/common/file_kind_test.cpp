// Tests for the words for files that are no regular file.
#include "common/file_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace common {

namespace {

TEST(FileKind, EachKindAndTheRefusal) {
  const struct {
    mode_t mode;
    std::string_view kind;
  } cases[] = {
      {S_IFIFO | 0600, "um pipe nomeado"}, {S_IFSOCK | 0600, "um socket"},   {S_IFCHR | 0600, "um dispositivo"},
      {S_IFBLK | 0600, "um dispositivo"},  {S_IFDIR | 0700, "um diretório"}, {S_IFLNK | 0777, "um arquivo especial"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileKindOf(c.mode), c.kind) << c.mode;
  EXPECT_EQ(notRegularFile("um socket"), "é um socket, não um arquivo comum");
}

}  // namespace

}  // namespace common
