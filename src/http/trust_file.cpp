// The refusal of trust-store files that are not regular files, before anything is sent.
#include "http/trust_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/file_kind.h"
#include "common/text.h"

namespace http {

namespace {

// The refusal of `path`, which `variable` names or lists, when it exists and is no regular file. stat, not
// open: opening a pipe could itself wait for a writer. Links are followed, as the TLS library does.
common::Status checkRegular(const Request& request, std::string_view variable, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return common::fail(transportError(request.method, request.url,
                                     std::string(variable) + " " + common::quote(path) + ": " +
                                         common::notRegularFile(common::fileKindOf(st.st_mode))));
}

// Whether the TLS library may open `name` in a hashed directory: eight lower-case hexadecimal digits of a
// name's hash, a point, an "r" for a revocation list, and the number of the file among those of that hash.
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (const char c : name.substr(0, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string_view number = name.substr(9);
  if (number.front() == 'r') number.remove_prefix(1);
  return !number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos;
}

// The hash-named entries of `directory` that are no regular files.
common::Status checkTrustDirectory(const Request& request, const std::string& directory) {
  if (directory.empty()) return {};
  // A directory that cannot be read is the TLS library's to report.
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(directory.c_str()), &::closedir);
  if (!entries) return {};
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!isHashedName(entry->d_name)) continue;
    std::string path = directory;
    if (!path.ends_with('/')) path.push_back('/');
    path.append(entry->d_name);
    if (common::Status regular = checkRegular(request, trustDirectoryVariable, path); !regular) return regular;
  }
  return {};
}

// Each directory of `list`, ':' between them.
common::Status checkTrustDirectories(const Request& request, std::string_view list) {
  common::Status status;
  (void)common::allListItems(list, ':', [&](std::string_view directory) {
    status = checkTrustDirectory(request, std::string(directory));
    return status.has_value();
  });
  return status;
}

}  // namespace

common::Status checkTrustFile(const Request& request, const Settings& settings) {
  if (settings.caFile) {
    if (common::Status regular = checkRegular(request, trustFileVariable, *settings.caFile); !regular) return regular;
  }
  if (settings.caDirectory) return checkTrustDirectories(request, *settings.caDirectory);
  return {};
}

}  // namespace http
