// The refusal of a trust-store file that is not a regular file, before anything is sent.
#include "http/trust_file.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/client_variables.h"
#include "common/text.h"

namespace http {

namespace {

// What other kind of file than a regular one `mode` describes.
std::string_view kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "um pipe nomeado";
  if (S_ISSOCK(mode)) return "um socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "um dispositivo";
  if (S_ISDIR(mode)) return "um diretório";
  return "um arquivo especial";
}

}  // namespace

common::Status checkTrustFile(const Request& request, const Settings& settings) {
  if (!settings.caFile) return {};
  // stat, not open: opening a pipe could itself wait for a writer. Links are followed, as the TLS library does.
  struct stat st {};
  if (::stat(settings.caFile->c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return common::fail(transportError(request.method, request.url,
                                     std::string(common::trustFileVariable) + " " + common::quote(*settings.caFile) +
                                         ": é " + std::string(kindOf(st.st_mode)) + ", não um arquivo comum"));
}

}  // namespace http
