// The words for a file that is no regular file, in the messages that refuse to read it.
#include "common/file_kind.h"

#include <sys/stat.h>

namespace common {

std::string_view fileKindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "um pipe nomeado";
  if (S_ISSOCK(mode)) return "um socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "um dispositivo";
  if (S_ISDIR(mode)) return "um diretório";
  return "um arquivo especial";
}

std::string notRegularFile(std::string_view kind) { return "é " + std::string(kind) + ", não um arquivo comum"; }

}  // namespace common
