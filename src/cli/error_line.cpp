// Writing the error line in place: a message may echo an answer body as large as the body limit.
#include "cli/error_line.h"

#include "common/error.h"
#include "common/write_all.h"

namespace cli {

void writeErrorLine(int fd, std::string_view message, std::string_view notice) {
  const std::string_view parts[] = {common::errorLinePrefix, message, "\n", notice, notice.empty() ? "" : "\n"};
  common::writeAll(fd, parts);
}

}  // namespace cli
